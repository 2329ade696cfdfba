// The one entry module of the editor bundle: everything ui/editor.js takes from CodeMirror.
// The fenced-code grammars stay out of it; language-data imports each on first use, so each
// becomes a chunk of its own.
export { EditorState, EditorSelection, Prec } from "@codemirror/state";
export {
  EditorView, keymap, highlightSpecialChars, drawSelection, dropCursor, rectangularSelection,
  crosshairCursor, highlightActiveLine, placeholder,
} from "@codemirror/view";
export { history, undo, redo, selectAll, indentMore, indentLess, standardKeymap } from "@codemirror/commands";
export {
  search, searchKeymap, openSearchPanel, findNext, findPrevious, highlightSelectionMatches,
} from "@codemirror/search";
export { indentOnInput, indentUnit, bracketMatching, syntaxHighlighting, HighlightStyle } from "@codemirror/language";
export { markdown, markdownLanguage } from "@codemirror/lang-markdown";
export { yamlFrontmatter } from "@codemirror/lang-yaml";
export { languages } from "@codemirror/language-data";
export { tags } from "@lezer/highlight";
