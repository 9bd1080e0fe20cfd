// Media intake: the import dialog, dropped or chosen paths one after the
// other, and adding a described file to the library and the timeline.

import { displayName, failureText } from './labels.js';
import { baseName, importPath, openMediaDialog, takeBackImport } from './platform.js';
import { ACCEPTED, PLAYABLE, REWRAPPED_EXT, describeMedia, intakeVerdict } from './media-probe.js';
import { clipForMedia, ensureTrackOfKind, extensionOf, serializeMedia, trackKindFor } from './model.js';

/** Extension check before a file is imported: only the accepted kinds go in. */
export function isAcceptedPath(path, accepted) {
  if (!Array.isArray(accepted)) return false;
  const ext = extensionOf(baseName(path));
  return ext !== '' && accepted.includes(ext);
}

/**
 * The flows in the page. `timeline()` answers the timeline (made after the
 * flows). Answers { importMedia, ingestPaths, addMedia, addMediaToTimeline }.
 */
export function createMediaFlow({ store, toast, timeline }) {
  async function importMedia() {
    const paths = await openMediaDialog();
    if (paths === null || paths === undefined) {
      toast('Native file picker unavailable — drag files into the window instead', 'error');
      return;
    }
    await ingestPaths(paths);
  }

  async function ingestPaths(paths) {
    if (!Array.isArray(paths) || paths.length === 0) return;
    for (const path of paths) {
      try {
        if (!isAcceptedPath(path, ACCEPTED)) {
          throw new Error(`not a video, audio or image file (${PLAYABLE})`);
        }
        const imported = await importPath(path).catch((e) => {
          // An Ogg file the host could not rewrap is refused with what plays.
          if (!REWRAPPED_EXT.includes(extensionOf(baseName(path)))) throw e;
          throw new Error(`${failureText(e)} (${PLAYABLE})`);
        });
        const verdict = intakeVerdict(await describeMedia(imported));
        // A file the web view cannot decode is refused rather than added as a
        // blank clip, and leaves no copy in the library.
        if (verdict.refuse) {
          const inUse = store.state.project.media.some((m) => m.key === imported.key);
          await takeBackImport(imported, inUse).catch((e) =>
            console.warn(`could not take ${imported.name} back out of the library`, e),
          );
          throw new Error(verdict.refuse);
        }
        addMedia(verdict.descriptor);
        for (const warning of verdict.warnings) toast(`${displayName(verdict.descriptor.name)}: ${warning}`, 'warning');
      } catch (err) {
        toast(`Could not add ${displayName(baseName(path))}: ${failureText(err)}`, 'error');
      }
    }
  }

  function ensureTrack(kind) {
    if (store.state.project.tracks.some((t) => t.kind === kind)) return;
    store.mutate('add track', (p) => ensureTrackOfKind(p, kind));
  }

  function addMedia(descriptor) {
    store.setMedia(descriptor.key, descriptor);
    const kept = store.mutate('add media', (p) => {
      if (!p.media.some((m) => m.key === descriptor.key)) p.media.push(serializeMedia(descriptor));
      return true;
    });
    // Refused past the bound on media files (told in the store's toast): no
    // clip may point at a record the project does not hold.
    if (!kept) return;
    ensureTrack(trackKindFor(descriptor.kind));
    timeline().appendClip(clipForMedia(descriptor, 0));
    toast(`Added ${displayName(descriptor.name)}`, 'success');
  }

  function addMediaToTimeline(record) {
    ensureTrack(trackKindFor(record.kind));
    timeline().appendClip(clipForMedia(record));
  }

  return { importMedia, ingestPaths, addMedia, addMediaToTimeline };
}
