// The edit commands on the selection and at the playhead: split, duplicate,
// delete, ripple delete, titles, copy and paste, markers, in and out points.
// Each edit is one store step; the document operations are the model's.

import { createMarker } from './auto-model.js';
import {
  ASPECTS,
  applyTextPreset,
  deleteClip,
  duplicateClips,
  mediaRecordFor,
  pasteClip,
  rippleDeleteById,
  setAspect,
  splitClip,
} from './model.js';

/**
 * The commands in the page. `timeline()` and `panels()` answer the views
 * (made after the commands); `previewControls` is the monitor gizmo.
 */
export function createEditCommands({ store, toast, timeline, panels, previewControls }) {
  // The media record and descriptor of the copied clip, so that a paste into
  // another project still finds its file.
  let clipboardMedia = null;

  // The project's settings, each edited the same way from the top bar and
  // the project inspector.

  /** Changes the frame's aspect; an id that names no aspect changes nothing. */
  function changeAspect(id) {
    if (!ASPECTS.some((a) => a.id === id)) return;
    store.mutate('change aspect', (p) => setAspect(p, id));
  }

  /** Changes the frame rate (one of the editor's rates, which the selects offer). */
  function changeFps(fps) {
    store.mutate('change fps', (p) => {
      p.fps = fps;
    });
  }

  /** Renames the project as the user types: a live change, which joins the next step. */
  function renameProject(name) {
    store.live((p) => {
      p.name = name;
    });
  }

  function splitAtPlayhead() {
    const sel = store.selected();
    if (!sel) {
      toast('Select a clip first', 'info');
      return;
    }
    store.mutate('split clip', (p) => splitClip(p, sel.clip.id, store.state.playhead));
  }

  function duplicateSelected() {
    const ids = store.selectedIds().filter((id) => store.findClip(id));
    if (ids.length === 0) {
      toast('Select a clip first', 'info');
      return;
    }
    const trackId = store.state.selection.trackId;
    // none when the store refused the step (past a bound, told in its own toast)
    const copies = store.mutate('duplicate clip', (p) => duplicateClips(p, ids)) || [];
    if (copies.length > 0) store.select(copies[copies.length - 1].id, trackId);
  }

  function deleteSelected() {
    const ids = store.selectedIds();
    if (ids.length === 0) return;
    store.mutate('delete clip', (p) => {
      for (const id of ids) deleteClip(p, id);
    });
    store.select(null, null);
    previewControls.update();
  }

  function rippleDeleteSelected() {
    const sel = store.selected();
    if (!sel) return;
    const id = sel.clip.id;
    store.mutate('ripple delete', (p) => rippleDeleteById(p, id));
    store.select(null, null);
  }

  function addText(preset) {
    const text = preset && preset.text ? preset.text : 'Your headline';
    const clip = timeline().addTextClip(text);
    // none on the timeline when the store refused it (told in its own toast)
    if (!clip || !store.findClip(clip.id)) return;
    if (preset) {
      store.mutate('text preset', (p) => {
        for (const track of p.tracks) {
          const c = track.clips.find((x) => x.id === clip.id);
          if (c && c.text) applyTextPreset(c, preset);
        }
      });
    }
    store.select(clip.id);
    panels().render();
  }

  function copySelected() {
    const sel = store.selected();
    if (!sel) return;
    store.setClipboard(sel.clip);
    const key = sel.clip.mediaKey;
    const record = mediaRecordFor(store.state.project, sel.clip);
    clipboardMedia = record ? { record: { ...record }, descriptor: store.state.media.get(key) || null } : null;
    toast('Clip copied', 'info');
  }

  function paste() {
    const clip = store.state.clipboard;
    if (!clip) return;
    const carried = clipboardMedia && clipboardMedia.record.key === clip.mediaKey ? clipboardMedia : null;
    if (carried && carried.descriptor && !store.state.media.has(clip.mediaKey)) {
      store.setMedia(clip.mediaKey, carried.descriptor);
    }
    const trackId = store.state.selection.trackId;
    const playhead = store.state.playhead;
    const copy = store.mutate('paste clip', (p) =>
      pasteClip(p, clip, carried ? carried.record : null, trackId, playhead),
    );
    if (copy) {
      store.select(copy.id);
    }
  }

  function addMarker() {
    const time = store.state.playhead;
    store.mutate('add marker', (p) => {
      if (!Array.isArray(p.markers)) p.markers = [];
      p.markers.push(createMarker(time, 'Marker'));
    });
    toast('Marker added', 'info');
  }

  function markIn(clear) {
    const time = store.state.playhead;
    store.mutate('mark in', (p) => {
      p.range = clear ? { in: null, out: null } : { ...p.range, in: time };
    });
    toast(clear ? 'Range cleared' : 'In point set', 'info');
  }

  function markOut(clear) {
    const time = store.state.playhead;
    store.mutate('mark out', (p) => {
      p.range = { ...p.range, out: clear ? null : time };
    });
    toast(clear ? 'Out point cleared' : 'Out point set', 'info');
  }

  return {
    changeAspect,
    changeFps,
    renameProject,
    splitAtPlayhead,
    duplicateSelected,
    deleteSelected,
    rippleDeleteSelected,
    addText,
    copySelected,
    paste,
    addMarker,
    markIn,
    markOut,
  };
}
