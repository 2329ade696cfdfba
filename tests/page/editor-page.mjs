// Page-side helpers of the editor tests, sent into the page once (window.__t).
// Selections in test texts: ⟦...⟧ is a range from its start to its end, ‸ a caret.
export async function setup() {
  const violations = [];
  document.addEventListener("securitypolicyviolation", (e) => violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  const { Editor } = await import("/editor.js");
  let host = null;
  const t = {
    violations,
    make(marked = "", { width = 600, height = 400 } = {}) {
      host?.remove();
      host = document.createElement("div");
      host.style.cssText = `position:fixed;left:0;top:0;width:${width}px;height:${height}px;z-index:9999;background:#fff`;
      document.body.append(host);
      const events = [];
      const ed = new Editor(host, {
        onChange: (u) => events.push("change:" + u.transactions.map((tr) => tr.annotation(t.userEvent) ?? "").join(",")),
        onSelection: () => events.push("selection"),
      });
      const { text, ranges } = t.parse(marked);
      ed.load(text);
      if (ranges.length) t.select(ed, ranges);
      events.length = 0;
      return { ed, events };
    },
    parse(marked) {
      let text = "", open = -1;
      const ranges = [];
      for (const ch of marked) {
        if (ch === "⟦") open = text.length;
        else if (ch === "⟧") ranges.push([open, text.length]);
        else if (ch === "‸") ranges.push([text.length, text.length]);
        else text += ch;
      }
      return { text, ranges };
    },
    show(ed) {
      const text = ed.text();
      const marks = [];
      for (const r of ed.view.state.selection.ranges) {
        if (r.empty) marks.push([r.head, "‸"]);
        else marks.push([r.from, "⟦"], [r.to, "⟧"]);
      }
      marks.sort((a, b) => b[0] - a[0] || (a[1] === "⟦" ? -1 : 1));
      let out = text;
      for (const [pos, m] of marks) out = out.slice(0, pos) + m + out.slice(pos);
      return out;
    },
    select(ed, ranges) {
      const S = ed.view.state.selection.constructor;
      ed.view.dispatch({ selection: S.create(ranges.map(([a, h]) => S.range(a, h))) });
    },
    // A key press as the editor's key handling sees it; answers whether the editor handled it. Inside the
    // program the page's own shortcut handler takes its chords before they reach any editor, so a key
    // counts as handled only when it reached the editor unhandled and left it handled.
    key(ed, key, mods = {}) {
      const inEditor = document.activeElement && ed.view.dom.contains(document.activeElement);
      const target = inEditor ? document.activeElement : ed.view.contentDOM;
      const ev = new KeyboardEvent("keydown", { key, code: mods.code ?? "", bubbles: true, cancelable: true,
        ctrlKey: !!mods.ctrl, shiftKey: !!mods.shift, altKey: !!mods.alt, metaKey: !!mods.meta });
      let arrived = null;
      const seen = (e) => { if (e === ev) arrived = e.defaultPrevented; };
      ed.view.dom.addEventListener("keydown", seen, true);
      target.dispatchEvent(ev);
      ed.view.dom.removeEventListener("keydown", seen, true);
      return arrived === false && ev.defaultPrevented;
    },
    frames: (n = 3) => new Promise((r) => { const step = () => (n-- <= 0 ? r() : requestAnimationFrame(step)); step(); }),
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    panelOpen: (ed) => !!ed.view.dom.querySelector(".cm-search"),
  };
  // The user-event annotation type, taken from the editor's own CodeMirror.
  const probe = new Editor(document.createElement("div"), {});
  const tr = probe.view.state.update({ userEvent: "probe" });
  t.userEvent = tr.annotations.find((a) => a.value === "probe").type;
  probe.view.destroy();
  window.__t = t;
}
