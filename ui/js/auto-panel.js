// The Auto tab: captions (generate, install the better recogniser, edit),
// automatic colour and loudness, markers and text animation. Its status
// line and engine line outlive rebuilds: a run's progress is written into
// whichever elements are on screen.

import { firstChars } from './model.js';
import { failureText } from './labels.js';
import { command } from './platform.js';
import { CAPTION_STYLES } from './auto-model.js';
import { el, num, hint } from './fields.js';

export const CAPTION_LANGUAGES = Object.freeze(
  [
    { id: 'en', label: 'English' },
    { id: 'es', label: 'Spanish' },
    { id: 'fr', label: 'French' },
    { id: 'de', label: 'German' },
    { id: 'pt', label: 'Portuguese' },
    { id: 'auto', label: 'Detect' },
  ].map(Object.freeze),
);

/** A caption's start as m:ss.s (0:05.0, 1:23.4, 12:00.0). */
export function captionTimeLabel(t) {
  const tenths = Math.round(Math.max(0, num(t)) * 10);
  const minutes = Math.floor(tenths / 600);
  const rest = (tenths - minutes * 600) / 10;
  return `${minutes}:${rest.toFixed(1).padStart(4, '0')}`;
}

/** The name a caption clip takes from its words. */
export function captionName(text) {
  const s = text == null ? '' : String(text);
  return s === '' ? 'Caption' : firstChars(s, 28);
}

/** The status text of a caption run's progress report. */
export function progressText(message, fraction) {
  return `${message} ${Math.round(num(fraction) * 100)}%`;
}

/**
 * The Auto tab of the panels: `build(panel)` fills a panel, `detach()` lets
 * go of the elements of the last build (another tab replaced it). `auto` is
 * the automation module, absent in a build without it.
 */
export function createAutoTab({ store, auto, actions, toast, B }) {
  // State kept for the page's lifetime; everything else lives in the markup.
  const state = {
    captionStyle: 'bold',
    language: 'en',
    captionRun: false,
    installing: false,
    autoStatus: null, // the tab's status line while a run or install goes on, and its outcome after
    engineText: null, // the last engine answer, shown at once by a rebuilt tab
  };
  // The elements that asynchronous work writes into: always the ones on
  // screen, so a run's progress survives rebuilds.
  const live = { status: null, engineLine: null, generate: null, install: null };

  function detach() {
    live.status = null;
    live.engineLine = null;
    live.generate = null;
    live.install = null;
  }

  function setAutoStatus(text) {
    state.autoStatus = text;
    if (live.status) live.status.textContent = text;
  }

  function setEngineLine(info) {
    state.engineText = `${info.engine} · ${info.detail}`;
    if (live.engineLine) live.engineLine.textContent = state.engineText;
  }

  async function generateSubtitles() {
    if (state.captionRun) return;
    state.captionRun = true;
    if (live.generate) live.generate.disabled = true;
    setAutoStatus('Preparing audio…');
    try {
      const result = await auto.autoSubtitles({
        style: state.captionStyle,
        language: state.language,
        onProgress: (message, fraction) => setAutoStatus(progressText(message, fraction)),
      });
      setAutoStatus(`${result.count} captions on the Captions track · ${result.engine}`);
      toast(`${result.count} captions added`, 'success');
    } catch (err) {
      const text = failureText(err);
      setAutoStatus(text);
      toast(text, 'error');
    } finally {
      state.captionRun = false;
      if (live.generate) live.generate.disabled = false;
    }
  }

  async function installWhisper() {
    if (state.installing) return;
    state.installing = true;
    if (live.install) live.install.disabled = true;
    try {
      toast('Downloading whisper (~155 MB)…', 'info');
      setAutoStatus('Downloading whisper…');
      let info;
      try {
        info = await command('whisper_install');
      } catch (err) {
        setAutoStatus(`Install failed: ${failureText(err)}`);
        throw err;
      }
      setEngineLine(info);
      if (info.engine === 'whisper.cpp') {
        setAutoStatus('whisper is ready — generate subtitles again');
        toast('whisper installed', 'success');
      } else {
        setAutoStatus('Download finished');
        toast('Download finished', 'info');
      }
    } finally {
      state.installing = false;
      if (live.install) live.install.disabled = false;
    }
  }

  async function revealWhisperFolder() {
    const path = await command('whisper_dir');
    try {
      // The folder itself: the file manager opens it.
      await command('export_reveal', { path });
      toast(path, 'info');
    } catch (err) {
      // The folder is still named, with why it could not be shown.
      toast(`${path}: ${failureText(err)}`, 'error');
    }
  }

  function captionRow(clip) {
    const row = el('div', 'caption-row');
    const time = el('button', 'caption-time', captionTimeLabel(clip.start));
    time.type = 'button';
    time.title = 'Jump to this caption';
    time.addEventListener('click', () => store.seek(clip.start));
    const area = el('textarea', 'caption-text');
    area.rows = 2;
    area.spellcheck = false;
    area.value = clip.text && clip.text.content != null ? String(clip.text.content) : '';
    const id = clip.id;
    let before = null;
    area.addEventListener('focus', () => {
      before = store.gestureStart();
    });
    area.addEventListener('input', () => {
      const words = area.value;
      store.live(() => {
        const found = store.findClip(id);
        if (!found || !found.clip.text) return;
        found.clip.text.content = words;
        found.clip.name = captionName(words);
      });
    });
    area.addEventListener('blur', () => {
      const start = before;
      before = null;
      if (start !== null) store.gestureEnd('caption text', start);
    });
    const remove = el('button', 'caption-remove', '×');
    remove.type = 'button';
    remove.title = 'Delete this caption';
    remove.addEventListener('click', () => auto.removeCaption(id));
    row.append(time, area, remove);
    return row;
  }

  function autoTab(panel) {
    panel.append(el('h2', 'panel-title', 'Automation'));
    panel.append(
      hint('One-click helpers. None of them cut, split or reorder a clip — they add captions, settings and markers.'),
    );
    if (!auto) {
      // A build without the automation module still shows the other tabs.
      panel.append(hint('Automation is not available in this build.'));
      return;
    }

    panel.append(
      B.section('Auto subtitles', true, (body) => {
        const engineLine = el('div', 'engine-line', state.engineText ?? 'Checking recogniser…');
        live.engineLine = engineLine;
        body.append(engineLine);
        Promise.resolve(auto.engineInfo()).then(
          (info) => {
            if (info) setEngineLine(info);
          },
          (err) => console.warn('engine query failed:', failureText(err)),
        );
        body.append(
          B.selectField('Caption style', CAPTION_STYLES, state.captionStyle, (id) => {
            state.captionStyle = id;
          }),
          B.selectField('Language', CAPTION_LANGUAGES, state.language, (id) => {
            state.language = id;
          }),
        );
        const generate = B.iconButton(
          'Generate subtitles',
          'Caption the selected clip, or every clip',
          () => generateSubtitles(),
          'btn-accent',
        );
        generate.disabled = state.captionRun;
        live.generate = generate;
        const status = el(
          'p',
          'panel-hint auto-status',
          state.autoStatus ?? 'Select a clip to caption just that clip, or nothing to caption everything.',
        );
        live.status = status;
        body.append(generate, status);
        body.append(
          hint(
            'Fully offline — the audio never leaves this PC. PocketSphinx works out of the box; whisper reads speech far more accurately.',
          ),
        );
        const install = B.actionRow(
          'Install whisper',
          'One-time ~155 MB download for much better captions',
          () => installWhisper(),
          () => state.installing,
        );
        live.install = install.button;
        body.append(
          install,
          B.actionRow('Whisper folder', 'Open the folder where whisper.cpp and models go', () => revealWhisperFolder()),
        );
      }),
    );

    panel.append(
      B.section('Edit captions', true, (body) => {
        body.append(hint('Type over a line to fix a word — it saves as you go. Click a time to jump there.'));
        const list = el('div', 'caption-list');
        const clips = auto.captions();
        if (clips.length === 0) list.append(hint('No captions yet — generate them above, or add one manually.'));
        for (const clip of clips) list.append(captionRow(clip));
        body.append(
          list,
          B.actionRow('Add caption', 'Insert an editable caption at the playhead', () => {
            auto.addCaptionAt(store.state.playhead, state.captionStyle);
            toast('Caption added', 'success');
          }),
        );
      }),
    );

    panel.append(
      B.section('Auto enhance', true, (body) => {
        body.append(
          B.actionRow('Auto colour', 'Balance exposure, contrast and warmth from this frame', () =>
            actions.run('auto-colour', 'panel'),
          ),
          B.actionRow('Auto loudness', 'Normalise the selected clip’s volume', () =>
            actions.run('auto-loudness', 'panel'),
          ),
        );
      }),
    );

    const markerRow = (label, note, id) => B.actionRow(label, note, () => actions.run(id, 'panel'));
    panel.append(
      B.section('Auto markers', true, (body) => {
        body.append(
          markerRow('Find silences', 'Mark quiet gaps so you can find them (no cuts)', 'find-silences'),
          markerRow('Beat markers', 'Mark rhythmic hits from the audio', 'beats'),
          markerRow('Scene changes', 'Scan the clip for visual cuts', 'scenes'),
          markerRow('Clear markers', 'Remove every marker from the timeline', 'clear-markers'),
        );
      }),
    );

    panel.append(
      B.section('Text automation', false, (body) => {
        body.append(
          B.actionRow('Animate this text', 'Keyframe a fade and rise on the selected text', () =>
            actions.run('animate-text', 'panel'),
          ),
        );
      }),
    );
  }

  return { build: autoTab, detach };
}
