// The timeline: the view (timeline-view.js: ruler, range band, markers,
// track rows with their clips, playhead and read-outs) and its input and
// operations (timeline-gestures.js: press, drag, trim, razor, snapping, wheel
// zoom, the toolbar, and the placement of new clips). Only the view looks up
// the timeline's elements; the gestures work through what it hands over: the
// elements to listen on, its axis (time to x and back), its node lookup and
// its snap guide. This module
// names the timeline's pure functions in one place and puts the two halves
// together in createTimeline.

import { selectedTrackFor } from './model-tracks.js';
import { createTimelineView, TRACK_HEIGHT, HEADER_WIDTH } from './timeline-view.js';
import { createTimelineGestures } from './timeline-gestures.js';

export * from './timeline-view.js';
export * from './timeline-gestures.js';

/**
 * The timeline in the page: { render, requestRender, syncPlayhead,
 * appendClip, addTextClip, selectedTrackFor, zoomIn, zoomOut, toggleSnap,
 * toggleRazor, addTrack, root, TRACK_HEIGHT, HEADER_WIDTH }. `onSeek(time)`
 * is called for every seek made here, `onSelect(clipId)` by a double click.
 * It draws nothing yet: start-up calls `render` once.
 */
export function createTimeline({ store, onSelect, onSeek }) {
  const view = createTimelineView({ store });
  const operations = createTimelineGestures({ store, view, onSelect, onSeek });
  return {
    render: view.render,
    requestRender: view.requestRender,
    syncPlayhead: view.syncPlayhead,
    ...operations,
    selectedTrackFor: (kind) => selectedTrackFor(store.state.project, kind),
    root: view.root,
    TRACK_HEIGHT,
    HEADER_WIDTH,
  };
}
