// The question asked before another project takes the place of one that
// holds edits: "Save changes to "NAME"?" with Save, Don't Save and Cancel, a
// modal card of the export dialog's family. What an answer or a key leads to
// is pure, at module level; `createSaveQuestion` shows the card.

/** The answers: save first, go on without saving, or leave everything as it was. */
export const SAVE_ANSWERS = Object.freeze(['save', 'discard', 'cancel']);

/** The question about the project named `name`. */
export function saveQuestionText(name) {
  return `Save changes to "${name}"?`;
}

/**
 * What replacing the open project comes to, given whether it holds edits
 * since it was last opened, restored, started or saved, and the user's
 * answer (none when not asked): "go" replaces it, "save" saves it first and
 * goes on only when the save took, "stay" keeps it as it is.
 */
export function replaceStep(edited, answer) {
  if (!edited || answer === 'discard') return 'go';
  if (answer === 'save') return 'save';
  return 'stay';
}

/**
 * The answer a key gives while the question is open, or null: Escape
 * cancels; Enter saves, the default, unless a button of the question has the
 * focus (Enter then presses that button, as it does anywhere).
 */
export function keyAnswer(key, onButton) {
  if (key === 'Escape') return 'cancel';
  if (key === 'Enter' && !onButton) return 'save';
  return null;
}

/**
 * The card in the page (#saveQuestion). `ask(name)` shows it and answers
 * one of SAVE_ANSWERS once the user has chosen; the focus then goes back to
 * where it was. `onKey(event)` takes every key while it is open (the editor's
 * shortcuts take none then).
 */
export function createSaveQuestion() {
  const byId = (id) => document.getElementById(id);
  const modal = byId('saveQuestion');
  const buttons = {
    save: byId('saveQuestionSave'),
    discard: byId('saveQuestionDiscard'),
    cancel: byId('saveQuestionCancel'),
  };
  // The order Tab walks, as the buttons stand in the card.
  const order = [buttons.discard, buttons.cancel, buttons.save];
  let pending = null;

  function isOpen() {
    return pending !== null;
  }

  function answer(choice) {
    if (pending === null) return;
    const { resolve, returnTo } = pending;
    pending = null;
    modal.classList.remove('is-open');
    if (returnTo && returnTo.isConnected && typeof returnTo.focus === 'function')
      returnTo.focus({ preventScroll: true });
    resolve(choice);
  }

  function ask(name) {
    // One question at a time: a second asker hears Cancel.
    if (pending !== null) return Promise.resolve('cancel');
    return new Promise((resolve) => {
      pending = { resolve, returnTo: document.activeElement, since: performance.now() };
      byId('saveQuestionTitle').textContent = saveQuestionText(name);
      modal.classList.add('is-open');
      buttons.save.focus({ preventScroll: true });
    });
  }

  function onKey(e) {
    if (!isOpen()) return;
    // The key that asked (Enter on the palette's New project) is no answer:
    // neither here nor, through its default, on the Save button that took
    // the focus meanwhile.
    if (e.timeStamp <= pending.since) {
      e.preventDefault();
      return;
    }
    if (e.key === 'Tab') {
      // The focus stays inside the card while it asks.
      e.preventDefault();
      const at = order.indexOf(document.activeElement);
      const step = e.shiftKey ? -1 : 1;
      const next = at < 0 ? (e.shiftKey ? order.length - 1 : 0) : (at + step + order.length) % order.length;
      order[next].focus();
      return;
    }
    const choice = keyAnswer(e.key, order.includes(e.target));
    if (choice === null) return;
    e.preventDefault();
    answer(choice);
  }

  for (const choice of SAVE_ANSWERS) buttons[choice].addEventListener('click', () => answer(choice));
  // A click on the scrim beside the card leaves everything as it was.
  modal.addEventListener('click', (e) => {
    if (e.target === modal) answer('cancel');
  });

  return { ask, isOpen, onKey };
}
