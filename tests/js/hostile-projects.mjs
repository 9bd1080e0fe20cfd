// Hostile project shapes, shared by the repair tests and the hostile-projects
// benchmark: a small real project (two media files, clips on three tracks,
// keys, markers) with one list made huge, or its values damaged.
import * as M from '../../ui/js/model.js';

/** The small project every shape starts from, as a saved file holds it. */
export function realProject() {
  const p = M.createProject('Trip');
  const media = [
    { key: '00112233aabbccdd', name: 'beach.webm', kind: 'video', ext: 'webm', duration: 6, width: 1280, height: 720 },
    { key: '8899aabbccddeeff', name: 'waves.wav', kind: 'audio', ext: 'wav', duration: 8, width: 0, height: 0 },
  ];
  for (const m of media) p.media.push(M.serializeMedia({ ...m, path: `/nowhere/media/${m.key}.${m.ext}`, bytes: 1e6 }));
  const video = M.createClip('video', { name: 'beach.webm', mediaKey: media[0].key, ext: 'webm', out: 6 });
  M.upsertKeyframe(video, 'opacity', 0, 0);
  M.upsertKeyframe(video, 'opacity', 1, 1);
  const second = M.createClip('video', { name: 'beach.webm', mediaKey: media[0].key, ext: 'webm', start: 6, out: 4 });
  const sound = M.createClip('audio', { name: 'waves.wav', mediaKey: media[1].key, ext: 'wav', out: 8 });
  const title = M.createClip('text', { name: 'Title', text: { content: 'Hello' } });
  p.tracks[1].clips.push(video, second);
  p.tracks[2].clips.push(sound);
  p.tracks.unshift(M.createTrack('text', 'Text 1'));
  p.tracks[0].clips.push(title);
  p.markers.push({ id: 'mark_a', time: 2, label: 'Marker', color: '#2ad6c4' });
  return JSON.parse(JSON.stringify(p));
}

const videoTrack = (p) => p.tracks.find((t) => t.kind === 'video');
const many = (n, make) => Array.from({ length: Math.max(0, n) }, (_, i) => make(i));

/**
 * The shapes with one huge list: name → [the limit of PROJECT_LIMITS it
 * meets, the project value (plain JSON data, as JSON.parse gives it)].
 * `count(limit)` says how many of that limit's things the shape holds in all
 * (characters of one text for the three long texts, characters of the
 * whole text for the last two).
 */
export function hostileShapes(count) {
  const shape = (limit, change) => {
    const p = realProject();
    change(p, count(limit));
    return [limit, p];
  };
  return {
    // clips one after the other (the project has two more, at 0)
    'clips-spread': shape('clips', (p, n) => {
      const c = videoTrack(p).clips[0];
      videoTrack(p).clips = many(n - 2, (i) => ({ ...c, id: `c${i}`, start: i * 6 }));
    }),
    // the same clip (same id) over and over at 0, with the title and the sound
    'clips-stacked': shape('clipsAtOnce', (p, n) => {
      const c = videoTrack(p).clips[0];
      videoTrack(p).clips = many(n - 2, () => c);
    }),
    tracks: shape('tracks', (p, n) => {
      const t = videoTrack(p);
      p.tracks = p.tracks.concat(many(n - p.tracks.length, () => ({ ...t, clips: [] })));
    }),
    media: shape('media', (p, n) => {
      const m = p.media[0];
      p.media = many(n, (i) => ({ ...m, key: `${i}`.padStart(16, '0') }));
    }),
    markers: shape('markers', (p, n) => {
      p.markers = many(n, (i) => ({ time: i / 10, label: 'Marker' }));
    }),
    keyframes: shape('keyframes', (p, n) => {
      videoTrack(p).clips[0].keyframes.opacity = many(n, (i) => ({ t: i / 100, v: 0.5 }));
    }),
    // one long text of each kind the editor bounds
    'title-text': shape('titleText', (p, n) => {
      p.tracks[0].clips[0].text.content = 'word '.repeat(Math.ceil(n / 5)).slice(0, n);
    }),
    'project-name': shape('name', (p, n) => {
      p.name = 'Trip '.repeat(Math.ceil(n / 5)).slice(0, n);
    }),
    'marker-label': shape('label', (p, n) => {
      p.markers[0].label = 'beat '.repeat(Math.ceil(n / 5)).slice(0, n);
    }),
    // a list of numbers where an object belongs ("1," a number)
    'nested-numbers': shape('text', (p, n) => {
      const room = n - JSON.stringify(p).length - 20;
      videoTrack(p).clips[0].transform = many(Math.floor(room / 2), () => 1);
    }),
    // a key the editor does not know, carried as it is ('{"a":1},' an entry)
    'unknown-list': shape('text', (p, n) => {
      const room = n - JSON.stringify(p).length - 20;
      p.extra = many(Math.floor(room / 8), () => ({ a: 1 }));
    }),
  };
}
