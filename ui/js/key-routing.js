// Which element a key belongs to: the focused element's own, or the editor's.
// Pure, so the table is tested in Node; the keyboard handler asks it first.

/**
 * The kind of element a key event is aimed at: "text" for elements that
 * take typing (every input, text areas, editable content), "select" for a
 * select, "page" for anything else.
 */
export function focusKind(target) {
  if (!target || target.nodeType !== 1) return 'page';
  const tag = target.tagName;
  if (tag === 'INPUT' || tag === 'TEXTAREA' || target.isContentEditable) return 'text';
  if (tag === 'SELECT') return 'select';
  return 'page';
}

// The keys a select works its options with. While its list is open the
// engine hands every key to the list and none reaches the page; closed, the
// arrow keys step through its options.
const SELECT_KEYS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight']);

/**
 * Where a key goes, given the kind of the focused element:
 *   "element": the element keeps it (its default action runs);
 *   "leave":   Escape in a text field takes the focus from it;
 *   "editor":  the editor's shortcut acts (a select's own default for that
 *              key must then be prevented, or Space would open its list and
 *              Home pick its first option as well).
 */
export function keyRoute(kind, key) {
  if (kind === 'text') return key === 'Escape' ? 'leave' : 'element';
  if (kind === 'select' && SELECT_KEYS.has(key)) return 'element';
  return 'editor';
}
