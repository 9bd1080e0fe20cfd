// Pure pieces behind faults users met in the editor: an aligned title turns
// about the centre the gizmo frames it by, keys reach the editor by the kind
// of element that has the focus, and missing media are named.
import test from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../ui/js/model.js';
import { paintClip, clipBox } from '../../ui/js/engine.js';
import { boxPlacement } from '../../ui/js/preview-controls.js';
import { focusKind, keyRoute } from '../../ui/js/key-routing.js';
import { clipMediaMissing, missingMediaNames, missingMediaNote, missingClipNote } from '../../ui/js/missing-media.js';

const W = 1920;
const H = 1080;

// A 2D context that keeps its transform and records the centre of each text
// line it fills, in frame pixels (a character is 20 pixels wide); every other
// drawing call does nothing.
function recordingContext() {
  let m = [1, 0, 0, 1, 0, 0];
  const stack = [];
  const lines = [];
  const apply = (x, y) => ({ x: m[0] * x + m[2] * y + m[4], y: m[1] * x + m[3] * y + m[5] });
  const mul = (a, b, c, d, e, f) => {
    m = [
      m[0] * a + m[2] * b,
      m[1] * a + m[3] * b,
      m[0] * c + m[2] * d,
      m[1] * c + m[3] * d,
      m[0] * e + m[2] * f + m[4],
      m[1] * e + m[3] * f + m[5],
    ];
  };
  const own = {
    font: '',
    textAlign: 'left',
    measureText: (s) => ({ width: s.length * 20 }),
    save: () => stack.push({ m, textAlign: own.textAlign }),
    restore: () => {
      ({ m, textAlign: own.textAlign } = stack.pop());
    },
    translate: (x, y) => mul(1, 0, 0, 1, x, y),
    rotate: (a) => mul(Math.cos(a), Math.sin(a), -Math.sin(a), Math.cos(a), 0, 0),
    scale: (x, y) => mul(x, 0, 0, y, 0, 0),
    setTransform: (...v) => {
      m = v;
    },
    // the page's contexts answer their matrix and canvas: the painter draws
    // only the lines that reach the canvas
    canvas: { width: W, height: H },
    getTransform: () => ({
      inverse: () => {
        const [a, b, c, d, e, f] = m;
        const det = a * d - b * c;
        return { a: d / det, b: -b / det, c: -c / det, d: a / det, e: (c * f - d * e) / det, f: (b * e - a * f) / det };
      },
    }),
    fillText: (s, x, y) => {
      const w = s.length * 20;
      const left = own.textAlign === 'right' ? x - w : own.textAlign === 'center' ? x - w / 2 : x;
      lines.push(apply(left + w / 2, y));
    },
  };
  const ctx = new Proxy(own, {
    get: (t, k) => (k in t ? t[k] : () => {}),
    set: (t, k, v) => {
      t[k] = v;
      return true;
    },
  });
  return { ctx, lines };
}

test('an aligned title turns, scales and flips about the centre the gizmo frames it by', () => {
  const frame = { W, H, compare: false, report: (e) => assert.fail(e) };
  for (const align of ['left', 'right', 'center']) {
    const clip = M.createClip('text', { start: 0, duration: 4 });
    clip.text.content = 'ALIGNED TITLE';
    clip.text.align = align;
    clip.transform.x = 0.05;
    clip.transform.y = 0.2;
    // where the gizmo puts the box's centre (frame pixels: a screen scale of 1)
    const size = clipBox(recordingContext().ctx, clip, null, { w: 0, h: 0 }, W, H);
    let plain = null;
    for (const tr of [{}, { rotation: 90 }, { scale: 0.4, rotation: -30 }, { flipH: true, scale: 2 }]) {
      const transform = { ...clip.transform, ...tr };
      const { ctx, lines } = recordingContext();
      paintClip(frame, ctx, { ...clip, transform }, 1);
      assert.equal(lines.length, 1, `${align}: one line drawn`);
      const box = boxPlacement({ W, H, sx: 1, sy: 1, tr: M.transformAt({ ...clip, transform }, 1), size });
      const what = `${align} ${JSON.stringify(tr)}: the line's centre ${JSON.stringify(lines[0])}, the box's (${box.cx}, ${box.cy})`;
      assert.ok(Math.abs(lines[0].x - box.cx) < 1e-6 && Math.abs(lines[0].y - box.cy) < 1e-6, what);
      // turning, scaling and flipping leave the letters' centre where it was
      plain = plain || lines[0];
      assert.ok(Math.abs(lines[0].x - plain.x) < 1e-6 && Math.abs(lines[0].y - plain.y) < 1e-6, `${what} moved`);
    }
  }
});

test('a key reaches the editor unless the focused element needs it', () => {
  const node = (tagName, extra = {}) => ({ nodeType: 1, tagName, isContentEditable: false, ...extra });
  const elements = {
    page: node('DIV'),
    button: node('BUTTON'),
    'text input': node('INPUT', { type: 'text' }),
    slider: node('INPUT', { type: 'range' }),
    'text area': node('TEXTAREA'),
    'editable content': node('DIV', { isContentEditable: true }),
    select: node('SELECT'),
    document: { nodeType: 9 },
  };
  // [element, keys, where each goes]
  const table = [
    ['page', [' ', 'z', 'm', 'ArrowLeft', 'Home', 'Delete', 'Escape'], 'editor'],
    ['button', [' ', 'z', 'ArrowRight'], 'editor'],
    ['document', [' ', 'm'], 'editor'],
    // a field that takes typing keeps every key but Escape, which leaves it
    ['text input', [' ', 'z', 'm', 'ArrowLeft', 'Home', 'Delete'], 'element'],
    ['slider', [' ', 'ArrowLeft', 'ArrowRight', 'Home'], 'element'],
    ['text area', [' ', 'm', 'Backspace'], 'element'],
    ['editable content', [' ', 'm'], 'element'],
    ['text input', ['Escape'], 'leave'],
    ['text area', ['Escape'], 'leave'],
    // a select keeps the arrow keys that step its options; Space, the
    // letters, Home, End, Delete and Escape are the editor's
    ['select', ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight'], 'element'],
    ['select', [' ', 'z', 'Z', 'm', 'M', 'i', 'o', 'Home', 'End', 'Delete', 'Backspace', 'Escape', '=', '-'], 'editor'],
  ];
  for (const [what, keys, want] of table) {
    for (const key of keys) assert.equal(keyRoute(focusKind(elements[what]), key), want, `${what} × "${key}"`);
  }
  assert.equal(focusKind(null), 'page');
});

test('missing media: named once each, in project order, and their clips marked', () => {
  const p = M.createProject('gone');
  const rec = (key, name) => ({ key, name, kind: 'video', ext: 'mp4', path: `/lib/${key}.mp4` });
  p.media.push(rec('k1', 'beach.mp4'), rec('k2', 'voice.wav'), rec('k3', 'logo.png'));
  const video = p.tracks.find((t) => t.kind === 'video');
  const text = M.createTrack('text', 'Text 1');
  p.tracks.unshift(text);
  const clip = (props) => M.createClip('video', props);
  const beach = clip({ name: 'beach', mediaKey: 'k1' });
  const beachAgain = clip({ name: 'beach 2', mediaKey: 'k1' });
  const voice = clip({ name: 'voice', mediaKey: 'k2' });
  const orphan = clip({ name: 'old take.mov', mediaKey: 'k9' });
  const title = M.createClip('text', { start: 0, duration: 2 });
  video.clips.push(beach, beachAgain, voice, orphan);
  text.clips.push(title);

  // the opening found k2 and k3 gone; k9 has no record at all
  const gone = new Set(['k3', 'k2']);
  assert.deepEqual(missingMediaNames(p, gone), ['voice.wav', 'logo.png', 'old take.mov']);
  assert.deepEqual(missingMediaNames(p, new Set()), ['old take.mov']);

  const media = new Map([
    ['k1', { ...p.media[0], frames: [] }],
    ['k2', { ...p.media[1], missing: true }],
  ]);
  const marked = [beach, beachAgain, voice, orphan, title].map((c) => [c.name, clipMediaMissing(p, c, media)]);
  assert.deepEqual(marked, [
    ['beach', false],
    ['beach 2', false],
    ['voice', true],
    ['old take.mov', true],
    [title.name, false],
  ]);
  // a clip whose file is still being looked at is not marked yet
  assert.equal(clipMediaMissing(p, voice, new Map()), false);

  assert.equal(
    missingMediaNote('Opened Trip', ['voice.wav']),
    'Opened Trip · missing media: voice.wav. Import it again to play its clips.',
  );
  assert.match(
    missingMediaNote('Opened Trip', ['a.mp4', 'b.mp4']),
    /missing media: a\.mp4, b\.mp4\. Import them again to play their clips\.$/,
  );
  assert.match(missingClipNote(p.media[1]), /voice\.wav cannot be found/);
  assert.match(missingClipNote(null), /not in the project/);
});
