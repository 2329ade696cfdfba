// The source editor: one CodeMirror 6 view with the page's extensions, keyboard policy and the
// text operations that the controller runs. Formatting rules live in logic.js.
import {
  EditorState, EditorSelection, Prec,
  EditorView, keymap, highlightSpecialChars, drawSelection, dropCursor, rectangularSelection,
  crosshairCursor, highlightActiveLine, placeholder,
  history, undo, redo, selectAll, indentMore, indentLess, standardKeymap,
  search, searchKeymap, openSearchPanel, findNext, findPrevious, highlightSelectionMatches,
  indentOnInput, indentUnit, bracketMatching, syntaxHighlighting, HighlightStyle,
  markdown, markdownLanguage, yamlFrontmatter, languages, tags as t,
} from "./vendor/cm/entry.js";
import { toggleWrap, makeLink, toggleLines, TABLE_TEMPLATE } from "./logic.js";

// Quotes and lists nested deeper than this are not nested further in the editor's syntax tree: the rest of
// such a line is plain paragraph text. The markdown parser nests without limit, and a tree some thousands
// of levels deep overflows the highlighter's recursion; the editor then hung for many seconds on a short
// document (100,000 nested quotes: some 25 s; 50,000 nested list items: over a minute) and lost its colours.
const NESTING_LIMIT = 64;
const boundedNesting = {
  parseBlock: [{
    name: "TooDeep",
    before: "IndentedCode",
    parse(cx, line) {
      if (cx.depth < NESTING_LIMIT || line.next < 0) return false;
      const from = cx.lineStart + line.pos;
      const to = cx.lineStart + line.text.length;
      cx.nextLine();
      cx.addElement(cx.elt("Paragraph", from, to));
      return true;
    },
  }],
};

const PHRASES = {
  "Find": "Найти",
  "Replace": "Заменить",
  "next": "далее",
  "previous": "назад",
  "all": "все",
  "match case": "регистр",
  "by word": "слово целиком",
  "regexp": "рег. выражение",
  "replace": "заменить",
  "replace all": "заменить все",
  "close": "закрыть",
  "current match": "текущее совпадение",
  "on line": "на строке",
  "replaced match on line $": "заменено на строке $",
  "replaced $ matches": "заменено совпадений: $",
  "Go to line": "Перейти к строке",
  "go": "перейти",
  "Control character": "Управляющий символ",
};

export const mdHighlight = HighlightStyle.define([
  { tag: t.heading1, class: "tk-h tk-h1" },
  { tag: t.heading2, class: "tk-h tk-h2" },
  { tag: t.heading3, class: "tk-h tk-h3" },
  { tag: [t.heading4, t.heading5, t.heading6], class: "tk-h tk-h4" },
  { tag: t.strong, class: "tk-strong" },
  { tag: t.emphasis, class: "tk-em" },
  { tag: t.strikethrough, class: "tk-strike" },
  { tag: [t.link, t.url], class: "tk-link" },
  { tag: t.monospace, class: "tk-code" },
  { tag: t.quote, class: "tk-quote" },
  { tag: [t.processingInstruction, t.meta, t.contentSeparator], class: "tk-mark" },
  { tag: t.list, class: "tk-list" },
  { tag: [t.angleBracket, t.tagName, t.attributeName], class: "tk-html" },
  { tag: t.comment, class: "tk-comment" },
  { tag: t.keyword, class: "tk-keyword" },
  { tag: [t.string, t.special(t.string), t.regexp], class: "tk-string" },
  { tag: [t.number, t.bool, t.null, t.atom], class: "tk-number" },
  { tag: [t.function(t.variableName), t.function(t.propertyName)], class: "tk-fn" },
  { tag: [t.typeName, t.className, t.namespace], class: "tk-type" },
  { tag: [t.propertyName, t.attributeValue], class: "tk-prop" },
  { tag: [t.operator, t.punctuation, t.bracket], class: "tk-punct" },
  { tag: t.invalid, class: "tk-invalid" },
]);

// Every value comes from the page's style sheet, so the themes switch without touching the editor.
const baseTheme = EditorView.theme({
  "&": {
    height: "100%",
    fontSize: "var(--editor-font)",
    backgroundColor: "transparent",
    color: "var(--text)",
  },
  "&.cm-focused": { outline: "none" },
  ".cm-scroller": {
    fontFamily: "var(--mono)",
    lineHeight: "1.72",
    overflow: "auto",
    paddingBottom: "40vh",
  },
  ".cm-content": {
    maxWidth: "var(--editor-width)",
    width: "100%",
    margin: "0 auto",
    padding: "28px 36px 0",
    caretColor: "var(--accent)",
  },
  ".cm-line": { padding: "0" },
  ".cm-cursor, .cm-dropCursor": { borderLeft: "2px solid var(--accent)" },
  "&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionLayer .cm-selectionBackground, .cm-content ::selection":
    { background: "var(--selection) !important" },
  ".cm-activeLine": { backgroundColor: "var(--active-line)" },
  ".cm-selectionMatch": { backgroundColor: "var(--match)" },
  ".cm-searchMatch": {
    backgroundColor: "var(--search-match)",
    borderRadius: "3px",
    outline: "1px solid var(--search-outline)",
  },
  ".cm-searchMatch.cm-searchMatch-selected": { backgroundColor: "var(--search-current)" },
  "&.cm-focused .cm-matchingBracket, .cm-matchingBracket": {
    backgroundColor: "var(--match)",
    outline: "1px solid var(--border-strong)",
  },
  ".cm-placeholder": { color: "var(--faint)", fontStyle: "normal" },
  ".cm-panels": { backgroundColor: "var(--panel)", color: "var(--text)", borderColor: "var(--border)" },
  ".cm-panels.cm-panels-top": { borderBottom: "1px solid var(--border)" },
});

// Keys that the menu (or, off macOS, the page's own shortcut handler) owns: leaving them in the
// editor would run each of those commands twice.
const MENU_OWNED = new Set(["Mod-a", "Mod-f", "Mod-g", "Shift-Mod-g", "F3", "Shift-F3", "Mod-Shift-l", "Mod-Alt-g"]);
const withoutMenuKeys = (bindings) => bindings.filter((b) => !MENU_OWNED.has(b.key));

const LIST_LINE = /^\s*(?:[-+*]|\d+[.)])\s/;

// Tab indents list items and multi-line selections and otherwise types two spaces; it never moves
// the focus out of the editor.
function tab(view) {
  const { state } = view;
  const { ranges } = state.selection;
  const multiLine = ranges.some((r) => state.doc.lineAt(r.from).number !== state.doc.lineAt(r.to).number);
  const onList = ranges.every((r) => LIST_LINE.test(state.doc.lineAt(r.from).text));
  if (multiLine || onList) {
    indentMore(view);
    return true;
  }
  view.dispatch(state.update(state.replaceSelection("  "), { scrollIntoView: true, userEvent: "input" }));
  return true;
}

const isBlank = (text) => /^\s*$/.test(text);
const isHighSurrogate = (code) => code >= 0xd800 && code < 0xdc00;

// The smallest replacement that turns `old` into `next`: their common start and end stay, and carets and
// marks on them with it. A surrogate pair is never split.
function changedSpan(old, next) {
  const max = Math.min(old.length, next.length);
  let head = 0;
  while (head < max && old.charCodeAt(head) === next.charCodeAt(head)) head++;
  let tail = 0;
  while (tail < max - head && old.charCodeAt(old.length - 1 - tail) === next.charCodeAt(next.length - 1 - tail)) tail++;
  if (head > 0 && isHighSurrogate(old.charCodeAt(head - 1))) head--;
  if (tail > 0 && isHighSurrogate(old.charCodeAt(old.length - 1 - tail))) tail--;
  return { from: head, to: old.length - tail, insert: next.slice(head, next.length - tail) };
}

export class Editor {
  #scrollFrame = 0;

  constructor(parent, { onChange, onSelection, onScroll } = {}) {
    this.onChange = onChange;
    this.onSelection = onSelection;
    this.view = new EditorView({ state: this.#state(""), parent });
    this.view.scrollDOM.addEventListener("scroll", () => onScroll?.(), { passive: true });
  }

  #state(text) {
    return EditorState.create({
      doc: text,
      extensions: [
        EditorState.phrases.of(PHRASES),
        highlightSpecialChars(),
        history(),
        drawSelection(),
        dropCursor(),
        EditorState.allowMultipleSelections.of(true),
        indentOnInput(),
        indentUnit.of("  "),
        bracketMatching(),
        rectangularSelection(),
        crosshairCursor(),
        highlightActiveLine(),
        highlightSelectionMatches(),
        search({ top: true }),
        yamlFrontmatter({
          content: markdown({ base: markdownLanguage, codeLanguages: languages, addKeymap: true, extensions: [boundedNesting] }),
        }),
        syntaxHighlighting(mdHighlight),
        EditorView.lineWrapping,
        placeholder("Начните писать… Markdown оживает справа."),
        baseTheme,
        EditorView.contentAttributes.of({ spellcheck: "true", autocorrect: "off", autocapitalize: "off", lang: "ru" }),
        Prec.high(keymap.of([{ key: "Tab", run: tab, shift: indentLess }])),
        keymap.of([...withoutMenuKeys(standardKeymap), ...withoutMenuKeys(searchKeymap)]),
        EditorView.updateListener.of((update) => {
          if (update.docChanged) this.onChange?.(update);
          else if (update.selectionSet) this.onSelection?.(update);
        }),
      ],
    });
  }

  // --- Whole document -----------------------------------------------------------------------------

  load(text) {
    this.#stopScrolling();
    this.view.setState(this.#state(text));
    this.view.scrollDOM.scrollTop = 0;
  }

  // One undoable edit that keeps the caret (clamped) and the scroll offset. Only the span that
  // differs is replaced, so the lines around it keep their measured heights and parse trees
  // (a reload usually changes a small part of a possibly very large text).
  replaceAll(text) {
    const { view } = this;
    const { state } = view;
    this.#stopScrolling();
    const top = view.scrollDOM.scrollTop;
    const old = state.doc.toString();
    // The editor keeps line feeds only (as the page's texts already are).
    const next = text.includes("\r") ? text.replace(/\r\n?/g, "\n") : text;
    view.dispatch({
      changes: changedSpan(old, next),
      selection: { anchor: Math.min(state.selection.main.head, next.length) },
      userEvent: "reload",
    });
    view.scrollDOM.scrollTop = top;
    // The measurement that follows may re-anchor the scroll; animation frames run in order, so
    // this one comes after it.
    requestAnimationFrame(() => { view.scrollDOM.scrollTop = top; });
  }

  get doc() {
    return this.view.state.doc;
  }

  text() {
    return this.view.state.doc.toString();
  }

  focus() {
    this.view.focus();
  }

  // --- Edit menu ----------------------------------------------------------------------------------

  undo() {
    return undo(this.view);
  }

  redo() {
    return redo(this.view);
  }

  selectAll() {
    selectAll(this.view);
  }

  find(replace = false) {
    openSearchPanel(this.view);
    const field = this.view.dom.querySelector(`.cm-search input[name="${replace ? "replace" : "search"}"]`);
    if (field) {
      field.focus();
      field.select();
    }
  }

  findNext() {
    findNext(this.view);
  }

  findPrev() {
    findPrevious(this.view);
  }

  // --- Format menu --------------------------------------------------------------------------------

  wrap(mark) {
    this.#perRange((text, from, to) => toggleWrap(text, from, to, mark));
  }

  link() {
    this.#perRange(makeLink);
  }

  // Each range is formatted against the text as it was before any edit; CodeMirror maps the new
  // selection of each range through the edits of the others. One transaction: one undo step.
  #perRange(format) {
    const { state } = this.view;
    const text = state.doc.toString();
    const spec = state.changeByRange((range) => {
      const edit = format(text, range.from, range.to);
      return {
        changes: { from: edit.from, to: edit.to, insert: edit.insert },
        range: EditorSelection.range(edit.anchor, edit.head),
      };
    });
    this.#commit({ ...spec, userEvent: "input.format" });
  }

  lines(kind) {
    const { state } = this.view;
    const { doc } = state;
    // Line spans of the ranges; ranges that share a line are merged, since overlapping
    // replacements of the same lines would garble the text.
    const spans = [];
    for (const r of state.selection.ranges) {
      const first = doc.lineAt(r.from).number;
      const last = doc.lineAt(r.to).number;
      const prev = spans[spans.length - 1];
      if (prev && first <= prev.last) prev.last = Math.max(prev.last, last);
      else spans.push({ first, last });
    }
    // Each line changes only where it differs (its marker), so carets stay with their text.
    const edits = [];
    for (const { first, last } of spans) {
      const lines = [];
      for (let n = first; n <= last; n++) lines.push(doc.line(n).text);
      toggleLines(lines, kind).forEach((next, i) => {
        const old = lines[i];
        if (next === old) return;
        const span = changedSpan(old, next);
        const line = doc.line(first + i);
        edits.push({ from: line.from + span.from, to: line.from + span.to, insert: span.insert });
      });
    }
    const changes = state.changes(edits);
    this.#commit({ changes, selection: state.selection.map(changes, 1), userEvent: "input.format" });
  }

  codeBlock() {
    const { state } = this.view;
    const { main } = state.selection;
    const from = state.doc.lineAt(main.from).from;
    const to = state.doc.lineAt(main.to).to;
    const insert = "```\n" + state.doc.sliceString(from, to) + "\n```";
    // The caret goes where a language name is typed.
    this.#commit({ changes: { from, to, insert }, selection: { anchor: from + 3 }, userEvent: "input.format" });
  }

  table() {
    this.insertBlock(TABLE_TEMPLATE, [2, TABLE_TEMPLATE.indexOf(" |", 2)]);
  }

  hr() {
    this.insertBlock("---\n");
  }

  // A block goes on a blank line of its own, or after the caret's line, with one empty line
  // between it and the text around it.
  insertBlock(block, select) {
    const { state } = this.view;
    const { doc } = state;
    const line = doc.lineAt(state.selection.main.head);
    const blank = isBlank(line.text);
    const at = blank ? line.from : line.to;
    let before = "\n\n";
    if (blank) before = line.number > 1 && !isBlank(doc.line(line.number - 1).text) ? "\n" : "";
    const after = line.number < doc.lines && !isBlank(doc.line(line.number + 1).text) ? "\n" : "";
    const start = at + before.length;
    const selection = select
      ? { anchor: start + select[0], head: start + select[1] }
      : { anchor: start + block.length };
    this.#commit({
      changes: { from: at, to: blank ? line.to : at, insert: before + block + after },
      selection,
      userEvent: "input.format",
    });
  }

  #commit(spec) {
    this.#stopScrolling();
    this.view.dispatch({ ...spec, scrollIntoView: true });
    this.view.focus();
  }

  // --- Edits from the rest of the page ----------------------------------------------------------

  insertAt(text, pos) {
    const { state } = this.view;
    const range = pos == null
      ? state.selection.main
      : { from: Math.max(0, Math.min(pos, state.doc.length)), to: Math.max(0, Math.min(pos, state.doc.length)) };
    this.#commit({
      changes: { from: range.from, to: range.to, insert: text },
      selection: { anchor: range.from + state.toText(text).length },
      userEvent: "input",
    });
  }

  replaceLine(number, text) {
    const { doc } = this.view.state;
    if (!(number >= 1 && number <= doc.lines)) return;
    const line = doc.line(number);
    this.view.dispatch({ changes: { from: line.from, to: line.to, insert: text }, userEvent: "input.task" });
  }

  // --- Line-based scrolling -----------------------------------------------------------------------

  // The space above the first line (the content's top padding), in scroller coordinates.
  #padding() {
    const { view } = this;
    return view.documentTop - view.scrollDOM.getBoundingClientRect().top + view.scrollDOM.scrollTop;
  }

  topLine() {
    const { view } = this;
    const h = Math.max(0, view.scrollDOM.scrollTop - this.#padding());
    let block = view.lineBlockAtHeight(h);
    // A height on the boundary of two lines belongs to the lower one, whose top it is.
    if (h >= block.bottom && block.to < view.state.doc.length) block = view.lineBlockAt(block.to + 1);
    const number = view.state.doc.lineAt(block.from).number;
    const fraction = block.height > 0 ? Math.min(0.999, Math.max(0, (h - block.top) / block.height)) : 0;
    return number + fraction;
  }

  // A scroll still on its way (a smooth one, or the correction a frame after CodeMirror's) would undo
  // a later one: every other scroll of the editor ends it first.
  #stopScrolling() {
    cancelAnimationFrame(this.#scrollFrame);
    this.#scrollFrame = 0;
  }

  scrollToLine(line, smooth = false) {
    const { view } = this;
    const scroller = view.scrollDOM;
    this.#stopScrolling();
    if (!(line >= 1.001)) {
      if (smooth) this.#smoothTo(() => 0);
      else scroller.scrollTo({ top: 0 });
      return;
    }
    const n = Math.min(Math.floor(line), view.state.doc.lines);
    const pos = view.state.doc.line(n).from;
    if (smooth) {
      this.#smoothTo(() => this.#padding() + view.lineBlockAt(pos).top, pos);
      return;
    }
    this.#align(pos, line - n);
  }

  // Lets CodeMirror bring the line to the top, measuring the lines it had only estimated and
  // correcting the scroll itself, then puts the top of the line's box (plus a fraction of its
  // height) at the top edge: CodeMirror aligns the top of the text, which lies half the leading
  // lower, and that would read as an eighth of a line further down.
  #align(pos, fraction) {
    const { view } = this;
    const scroller = view.scrollDOM;
    view.dispatch({ effects: EditorView.scrollIntoView(pos, { y: "start", yMargin: 0 }) });
    // Animation frames run in order, so this one follows the measurement scheduled above.
    this.#scrollFrame = requestAnimationFrame(() => {
      const block = view.lineBlockAt(pos);
      // Offsets are whole pixels: one rounded down would put the line's top just above the edge.
      const target = Math.ceil(this.#padding() + block.top + fraction * block.height - 0.01);
      if (scroller.scrollTop !== target) scroller.scrollTop = target;
    });
  }

  // Scrolls smoothly to where CodeMirror places the line now (the very top for none). Lines passed on
  // the way may have been estimated only, and CodeMirror re-anchors the offset as it measures them, so
  // once the scroll has come to rest it is put at its target exactly, unless the user has taken over
  // the scrolling meanwhile.
  #smoothTo(target, pos = null) {
    const { view } = this;
    const scroller = view.scrollDOM;
    scroller.scrollTo({ top: target(), behavior: "smooth" });
    const events = ["wheel", "pointerdown", "keydown", "touchstart"];
    const cancel = () => {
      cancelAnimationFrame(this.#scrollFrame);
      for (const e of events) scroller.removeEventListener(e, cancel);
    };
    for (const e of events) scroller.addEventListener(e, cancel, { passive: true });
    let last = NaN, still = 0;
    const settle = () => {
      const now = scroller.scrollTop;
      still = Math.abs(now - last) < 0.5 ? still + 1 : 0;
      last = now;
      if (still < 3) {
        this.#scrollFrame = requestAnimationFrame(settle);
        return;
      }
      cancel();
      // CodeMirror may still measure lines it passed and move the line's box after the scroll has come
      // to rest near it: the line is aligned once more, the same frame's correction undoing CodeMirror's
      // own text-top placement before anything is drawn.
      if (pos !== null) this.#align(pos, 0);
      else if (Math.abs(target() - now) > 1) scroller.scrollTop = target();
    };
    this.#scrollFrame = requestAnimationFrame(settle);
  }

  atBottom() {
    const s = this.view.scrollDOM;
    return s.scrollTop + s.clientHeight >= s.scrollHeight - 2;
  }

  gotoLine(number, scroll = true) {
    const { view } = this;
    const { doc } = view.state;
    const n = Math.min(Math.max(1, Math.floor(number) || 1), doc.lines);
    const pos = doc.line(n).from;
    if (scroll) this.#stopScrolling();
    view.dispatch({
      selection: { anchor: pos },
      effects: scroll ? EditorView.scrollIntoView(pos, { y: "start", yMargin: 24 }) : [],
      userEvent: "select",
    });
  }

  posAt(x, y) {
    const box = this.view.scrollDOM.getBoundingClientRect();
    if (x < box.left || x > box.right || y < box.top || y > box.bottom) return null;
    return this.view.posAtCoords({ x, y });
  }

  cursorInfo() {
    const { selection, doc } = this.view.state;
    const { main } = selection;
    const line = doc.lineAt(main.head);
    return { line: line.number, col: main.head - line.from + 1, selected: main.to - main.from, ranges: selection.ranges.length };
  }
}
