// The export dialog: what an export covers, its bit rate, the dialog's
// controls, the recording run and the still frame. The choices are pure
// functions at module level; `createExportDialog` runs them in the page.

import { renderToFile, renderStill, realTimeText, readyStatus } from './exporter.js';
import { failureText } from './labels.js';
import * as platform from './platform.js';
import { displayDuration, formatTimecode, rangeWindow, sequenceDuration } from './model.js';

export const EXPORT_BITRATES = Object.freeze({ draft: 4000000, standard: 10000000, high: 18000000, master: 32000000 });
export const DEFAULT_EXPORT_NAME = 'Velto Edit Export';

/** The video bit rate of an export quality; an unknown quality gets the standard rate. */
export function exportBitrate(quality) {
  return Object.hasOwn(EXPORT_BITRATES, quality) ? EXPORT_BITRATES[quality] : EXPORT_BITRATES.standard;
}

/**
 * What an export covers and what the dialog says about it. The Selected line
 * gives the length of what will be written, so choosing the whole sequence
 * with a range set shows the sequence's length, not the range's.
 */
export function exportSpan(project, choice) {
  const win = rangeWindow(project);
  const total = sequenceDuration(project);
  const useRange = choice === 'range' && win.active;
  const startAt = useRange ? win.start : 0;
  const duration = useRange ? win.end - win.start : total;
  let label;
  if (!win.active) label = `Whole sequence · ${displayDuration(total)}`;
  else label = `${displayDuration(duration)} (${useRange ? 'range' : 'whole sequence'})`;
  return { startAt, duration, active: win.active, window: win, label };
}

// How often the progress bar is written while a recording runs.
export const PROGRESS_EVERY_MS = 250;

/**
 * A progress writer that hands `write` a value at most once per `everyMs`
 * (by `now()`, milliseconds), and always the first one and the last
 * (fraction 1 or more).
 */
export function progressWriter(write, everyMs = PROGRESS_EVERY_MS, now = () => performance.now()) {
  let last = -Infinity;
  return (fraction) => {
    const t = now();
    if (fraction < 1 && t - last < everyMs) return;
    last = t;
    write(fraction);
  };
}

/**
 * The dialog in the page. `setPlaying` stops playback before a recording;
 * answers { open, close, saveStill, isOpen, bind }.
 */
export function createExportDialog({ store, engine, canvas, toast, setPlaying }) {
  const byId = (id) => document.getElementById(id);
  let exportCancel = { cancelled: false };
  let exportRunning = false;

  function openExportDialog() {
    const s = store.state;
    const p = s.project;
    byId('exportModal').classList.add('is-open');
    syncRangeOptions();
    byId('exportName').value = p.name ? p.name : DEFAULT_EXPORT_NAME;
    const formats = byId('exportFormat');
    formats.replaceChildren();
    const offer = [['webm', 'WebM · VP9']];
    if (s.ffmpeg && s.ffmpeg.found) offer.push(['mp4', 'MP4 · H.264']);
    for (const [value, text] of offer) {
      const option = document.createElement('option');
      option.value = value;
      option.textContent = text;
      formats.appendChild(option);
    }
    formats.value = 'webm';
    byId('exportResolution').textContent = `${p.width}×${p.height} @ ${p.fps} fps`;
    byId('exportProgress').style.width = '0%';
    byId('exportStatus').textContent = readyStatus(s.ffmpeg);
    byId('exportResult').classList.remove('is-visible');
    byId('exportStart').disabled = exportRunning;
  }

  function closeExportDialog() {
    byId('exportModal').classList.remove('is-open');
  }

  function syncRangeOptions() {
    const p = store.state.project;
    const select = byId('exportRangeSelect');
    const win = rangeWindow(p);
    const option = select.querySelector('option[value="range"]');
    if (option) {
      option.disabled = !win.active;
      option.textContent = win.active
        ? `In / Out · ${formatTimecode(win.start, p.fps)} → ${formatTimecode(win.end, p.fps)}`
        : 'In / Out · none set (press I and O)';
    }
    if (!win.active && select.value === 'range') select.value = 'whole';
    byId('exportRange').textContent = exportSpan(p, select.value).label;
  }

  function showExportResult(result, asked) {
    const box = byId('exportResult');
    box.replaceChildren();
    const path = document.createElement('div');
    path.className = 'export-path';
    path.textContent = result.path;
    const note = document.createElement('div');
    note.className = 'export-note';
    const mb = (Number(result.bytes) || 0) / 1024 / 1024;
    note.textContent = result.note ? result.note : `${mb.toFixed(1)} MB · ${String(result.format).toUpperCase()}`;
    const reveal = document.createElement('button');
    reveal.type = 'button';
    reveal.className = 'btn btn-ghost export-reveal';
    reveal.textContent = 'Show in folder';
    reveal.addEventListener('click', () => {
      platform
        .command('export_reveal', { path: result.path })
        .catch((err) => toast(`Could not open the folder: ${failureText(err)}`, 'error'));
    });
    box.append(path, note, reveal);
    box.classList.add('is-visible');
    const ready = result.format === 'mp4' ? 'MP4 ready' : 'WebM ready';
    // Only an export delivered in the format asked for is announced as
    // finished: an MP4 that could not be made was delivered as WebM.
    byId('exportStatus').textContent = ready;
    // A file that lacks many of its frames, or whose picture trails its
    // sound, is kept, but not called finished.
    const short = result.frames ? realTimeText(result.frames, store.state.project.fps) : null;
    if (asked === 'mp4' && result.format !== 'mp4') {
      // The WebM delivered instead is judged as any WebM is: one short of
      // frames is not called ready.
      if (short) byId('exportStatus').textContent = short;
      toast(`MP4 conversion failed (${result.note || 'unknown error'}) · saved as WebM`, 'error');
    } else if (short) {
      byId('exportStatus').textContent = short;
      toast(short, 'error');
    } else {
      byId('exportStatus').textContent = ready;
      toast('Export finished', 'success');
    }
  }

  async function startExport() {
    if (exportRunning) return;
    const name = byId('exportName').value.trim() || DEFAULT_EXPORT_NAME;
    const format = byId('exportFormat').value || 'webm';
    const bitrate = exportBitrate(byId('exportQuality').value);
    const cancel = { cancelled: false };
    exportCancel = cancel;
    setPlaying(false);
    store.setExportBusy(true);
    exportRunning = true;
    byId('exportStart').disabled = true;
    byId('exportStill').disabled = true;
    // One result per export: the previous export's result goes now.
    byId('exportResult').classList.remove('is-visible');
    byId('exportResult').replaceChildren();
    const p = store.state.project;
    const span = exportSpan(p, byId('exportRangeSelect').value);
    store.seek(span.startAt);
    const progress = byId('exportProgress');
    const status = byId('exportStatus');
    // While recording nothing on the page moves every frame (see dialog.css):
    // the bar is written a few times a second.
    byId('exportModal').classList.add('is-recording');
    const writeProgress = progressWriter((fraction) => {
      progress.style.width = `${Math.round(fraction * 100)}%`;
    });
    try {
      const result = await renderToFile({
        store,
        engine,
        canvas,
        fps: p.fps,
        bitrate,
        format,
        name,
        startAt: span.startAt,
        duration: span.duration,
        shouldCancel: () => cancel.cancelled,
        onProgress: writeProgress,
        onStatus: (text) => {
          status.textContent = text;
        },
      });
      // A recording that delivered no bytes is no video, whatever the
      // renderer answered: it is reported as a failure, not as a result.
      if (!(Number(result.bytes) > 0)) throw new Error(`the recording is empty (${result.path})`);
      progress.style.width = '100%';
      showExportResult(result, format);
    } catch (err) {
      // Cancel ends the recording and keeps no file: it is neither a
      // finished export nor a failure.
      if (cancel.cancelled || (err && err.cancelled)) {
        status.textContent = 'Export cancelled';
        toast('Export cancelled', 'info');
      } else {
        const message = `Export failed: ${failureText(err)}`;
        status.textContent = message;
        toast(message, 'error');
      }
    } finally {
      byId('exportModal').classList.remove('is-recording');
      store.setExportBusy(false);
      exportRunning = false;
      byId('exportStart').disabled = false;
      byId('exportStill').disabled = false;
      store.seek(span.startAt);
    }
  }

  async function saveStill() {
    // The renderer draws every frame of an export onto the monitor canvas; a
    // still drawn now would also land in the recording.
    if (store.state.exportBusy) {
      toast('A still cannot be saved while an export records', 'error');
      return;
    }
    const status = byId('exportStatus');
    status.textContent = 'Rendering still…';
    const name = `${store.state.project.name || 'Velto Edit'} still`;
    try {
      const saved = await renderStill({ engine, canvas, store, name });
      status.textContent = `Still saved · ${saved.path}`;
      toast('Still frame exported', 'success');
    } catch (err) {
      const message = `Still export failed: ${failureText(err)}`;
      status.textContent = message;
      toast(message, 'error');
    }
  }

  function isOpen() {
    return byId('exportModal').classList.contains('is-open');
  }

  /** Binds the dialog's controls with `on(id, handler, type)`, the page's binder. */
  function bind(on) {
    on('exportRangeSelect', () => syncRangeOptions(), 'change');
    on('exportStill', () => saveStill());
    on('exportClose', () => closeExportDialog());
    on('exportCancel', () => {
      exportCancel.cancelled = true;
      // A conversion to MP4 holds the host's command thread: ffmpeg is
      // ended at once by a command that runs beside it.
      if (exportRunning)
        platform.command('ffmpeg_cancel').catch((e) => console.warn('could not end the conversion', e));
    });
    on('exportStart', () => startExport());
    on('exportModal', (e) => {
      if (e.target === byId('exportModal')) closeExportDialog();
    });
  }

  return { open: openExportDialog, close: closeExportDialog, saveStill, isOpen, bind };
}
