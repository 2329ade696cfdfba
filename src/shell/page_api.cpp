// The page interface `window.__shell`, injected at document start into the top frame, and the shell's own
// window commands that it calls ("shell:" names, each on the allow-list below).
#include <algorithm>

#include "shell/core.h"

namespace shell {

// Supplies the script that gives the page its `invoke`, `listen` and window functions, and carries
// out the window commands that script sends. A call from the page is posted as a request, directly
// or by way of an upload, and its answer comes back as JSON text or as a number to fetch. Names
// with the "shell:" prefix end in `handle_shell_command`, which checks the configured list and
// then acts on the calling window through GTK. Events take the other way: `__emit` hands a payload
// to the handlers registered with `listen`.
std::string page_interface_script() {
  // The built-ins are captured at the start, so later changes by the page don't affect them. The
  // size tests multiply by 3 because one UTF-16 unit takes at most three UTF-8 bytes: 21845 units
  // stay below 65536, 21846 do not. For `invoke('save', {text: T})` with a long T, the steps are
  // ["args","text"] and the head is {"cmd":"save","args":{"text":null}}. Small requests also wait
  // on `uploading`, which keeps the order, and it swallows failures so that one failed upload
  // doesn't block later requests. A frozen, non-writable `__shell` also makes a second run return
  // early.
  return R"JS((() => {
  'use strict';
  const ipc = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!ipc || window.__shell) return;
  const post = ipc.postMessage.bind(ipc);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const fetchText = window.fetch.bind(window);
  const isWellFormed = String.prototype.isWellFormed;
  const getPrototypeOf = Object.getPrototypeOf;
  const isArray = Array.isArray;
  const keysOf = Object.keys;
  const defineProperty = Object.defineProperty;
  const objectPrototype = Object.prototype;
  // A large request (its JSON text 64 KiB or more) is uploaded to the ipc scheme, which crosses as bytes, and
  // posted as the ticket it is answered with; nothing else is posted before that ticket, so the requests keep
  // their order. A large answer comes as a number, to be fetched from the ipc scheme.
  //
  // When the bulk of a request is one string (a document), it goes in the split form: the steps to the
  // string, a line break, the request's JSON text with null in the string's place, a line break, and the
  // string itself, which the upload encodes as UTF-8 without a JSON-escaped copy. A string that is not well
  // formed (a lone surrogate) has no UTF-8 form and goes inside the JSON text, as any other. A large answer
  // may come back in the same form.
  const large = 64 * 1024;
  const body = (response) => response.text().then((text) => {
    if (!response.ok) throw text;
    return text;
  });
  // Only plain objects and arrays are looked into: their JSON text is their own enumerable properties.
  const plain = (value) => value !== null && typeof value === 'object' &&
    (isArray(value) || ((getPrototypeOf(value) === objectPrototype || getPrototypeOf(value) === null) &&
      typeof value.toJSON !== 'function'));
  // The steps to the longest string inside `value`, looked for a few levels deep, and that string.
  const longest = (value) => {
    let best = null;
    const walk = (node, steps, depth) => {
      const array = isArray(node);
      for (const key of keysOf(node)) {
        const item = node[key];
        const step = array ? Number(key) : key;
        if (typeof item === 'string') {
          if (!best || item.length > best.text.length) best = { steps: [...steps, step], text: item };
        } else if (depth < 8 && plain(item)) {
          walk(item, [...steps, step], depth + 1);
        }
      }
    };
    walk(value, [], 0);
    return best;
  };
  // A copy of `value` with null at the end of `steps`, sharing everything off that way.
  const without = (value, steps) => {
    if (steps.length === 0) return null;
    const copy = isArray(value) ? value.slice() : { ...value };
    defineProperty(copy, steps[0], { value: without(value[steps[0]], steps.slice(1)), writable: true, enumerable: true, configurable: true });
    return copy;
  };
  const splitForm = (request) => {
    const found = longest(request);
    if (!found || found.text.length * 3 < large || !isWellFormed || !isWellFormed.call(found.text)) return null;
    try {
      return stringify(found.steps) + '\n' + stringify(without(request, found.steps)) + '\n' + found.text;
    } catch {
      return null;
    }
  };
  const upload = (url, text) => {
    const ticket = uploading.then(() => fetchText(url, { method: 'POST', body: text }).then(body));
    uploading = ticket.then(() => {}, () => {});
    return ticket.then((number) => post({ ticket: Number(number) }));
  };
  let uploading = Promise.resolve();
  const send = (cmd, args) => {
    const request = { cmd: String(cmd), args };
    const split = plain(args) ? splitForm(request) : null;
    if (split !== null) return upload('ipc://localhost/split', split);
    let text;
    try { text = stringify(request); } catch { text = ''; }  // posted as it is; the native side refuses it
    if (text.length * 3 < large) return uploading.then(() => post(request));
    return upload('ipc://localhost/', text);
  };
  const joined = (text) => {
    const first = text.indexOf('\n');
    const second = text.indexOf('\n', first + 1);
    const steps = parse(text.slice(0, first));
    const raw = text.slice(second + 1);
    let value = parse(text.slice(first + 1, second));
    if (steps.length === 0) return raw;
    let place = value;
    for (let i = 0; i < steps.length - 1; i++) place = place[steps[i]];
    defineProperty(place, steps[steps.length - 1], { value: raw, writable: true, enumerable: true, configurable: true });
    return value;
  };
  const answerOf = (number) => fetchText(`ipc://localhost/answer/${number}`).then((response) => body(response).then(
    (text) => (response.headers.get('Content-Type') || '').startsWith('application/x-split-json') ? joined(text) : parse(text)));
  const invoke = (cmd, args = {}) =>
    Promise.resolve().then(() => send(cmd, args)).then(
      (answer) => typeof answer === 'number' ? answerOf(answer) : parse(answer),
      (error) => { throw typeof error === 'string' ? error : (error && typeof error.message === 'string') ? error.message : String(error); });
  const listeners = new Map();
  const listen = (event, handler) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (e) => handler(e);
    listeners.get(name).add(entry);
    return Promise.resolve(() => { listeners.get(name).delete(entry); });
  };
  const emit = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try { handler({ event, payload }); } catch (error) { console.error(error); }
    }
  };
  const win = Object.freeze({
    setTitle: (title) => invoke('shell:set_title', { title: String(title) }),
    setTheme: (theme) => invoke('shell:set_theme', { theme: theme == null ? null : String(theme) }),
    isFullscreen: () => invoke('shell:is_fullscreen'),
    onResized: (handler) => {
      const entry = () => handler({ event: 'resized', payload: { width: window.innerWidth, height: window.innerHeight } });
      window.addEventListener('resize', entry);
      return Promise.resolve(() => window.removeEventListener('resize', entry));
    },
    startDragging: () => invoke('shell:start_dragging'),
    toggleMaximize: () => invoke('shell:toggle_maximize'),
  });
  Object.defineProperty(window, '__shell', {
    value: Object.freeze({ invoke, listen, window: win, __emit: emit }),
    writable: false, configurable: false, enumerable: false,
  });
  // Drag regions: a press directly on a marked element moves the window; a double press maximises it.
  window.addEventListener('mousedown', (e) => {
    const target = e.target;
    if (e.button !== 0 || !(target instanceof Element) || !target.hasAttribute('data-shell-drag-region')) return;
    if (e.detail === 2) invoke('shell:toggle_maximize').catch(() => {});
    else if (e.detail === 1) invoke('shell:start_dragging').catch(() => {});
  }, true);
})();)JS";
}

namespace {

// Remembers the dark preference that was in force at the first call and returns that value ever
// after, whatever `settings` holds by then. The first call must therefore come before this code
// changes the property, or the remembered value would be the page's choice instead of the
// desktop's.
bool prefer_dark_at_start(GtkSettings* settings) {
  static const bool initial = [settings] {
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark != FALSE;
  }();
  return initial;
}

}  // namespace

// Answers one window command through `invoke.reply`; each path replies exactly once, with an error
// or a result. A command has to pass two gates: the configured list, then a branch below that
// implements it.
void handle_shell_command(Core& core, WindowState& window, Invoke& invoke) {
  // Drops the six characters of "shell:", so "shell:set_title" becomes "set_title". The caller
  // must pass only commands with that prefix. The list holds the short names, while the error
  // messages quote the full one.
  const std::string name = invoke.cmd.substr(6);
  const auto& allowed = core.config.shell_commands;
  if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
    invoke.reply.error("Command " + invoke.cmd + " not allowed");
    return;
  }
  const Json& args = invoke.args;
  if (name == "set_title") {
    // The tests run from the outside in: the key is looked up only in an object, and its type is
    // read only once it is known to exist.
    if (!args.is_object() || !args.contains("title") || !args["title"].is_string()) {
      invoke.reply.error("invalid args `title` for command `set_title`");
      return;
    }
    gtk_window_set_title(window.window, args["title"].get<std::string>().c_str());
    invoke.reply.ok(nullptr);
  } else if (name == "set_theme") {
    // A missing `theme` counts as null, which means going back to the starting preference.
    // Anything else must be exactly "light" or "dark".
    Json theme = args.is_object() && args.contains("theme") ? args["theme"] : Json();
    if (!theme.is_null() && !(theme.is_string() && (theme == "light" || theme == "dark"))) {
      invoke.reply.error("invalid args `theme` for command `set_theme`");
      return;
    }
    GtkSettings* settings = gtk_settings_get_default();
    // Asked for on every valid call, even when the theme is given, so that the starting value is
    // captured before the first change below.
    bool start = prefer_dark_at_start(settings);
    gboolean dark = theme.is_null() ? start : theme == "dark";
    // Setting the property reloads GTK's theme even when the value stays the same (some 30 ms on the
    // first screen's path), so it is set only when it changes.
    gboolean now = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
    // The negations reduce both values to 0 or 1, so the comparison is about truth and not about
    // the integers that `gboolean` allows. With dark already on, a request for "dark" sets
    // nothing.
    if (!now != !dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
    invoke.reply.ok(nullptr);
  } else if (name == "is_fullscreen") {
    // Answers from the tracked window state, the same flag the menu's Fullscreen item reads.
    invoke.reply.ok(window.fullscreen);
  } else if (name == "start_dragging") {
    // The window manager needs the button, root position and time of the press that starts the
    // move, and the page's message carries none of them, so they come from the window's record.
    // When the recorded button isn't the primary one, no drag starts, yet the command still
    // succeeds.
    if (window.press_button == 1) {
      gtk_window_begin_move_drag(window.window, window.press_button, static_cast<gint>(window.press_x),
                                 static_cast<gint>(window.press_y), window.press_time);
    }
    invoke.reply.ok(nullptr);
  } else if (name == "toggle_maximize") {
    // Asks GTK for the present state instead of keeping a flag, so a window maximised by the user
    // or from the menu toggles correctly too.
    if (gtk_window_is_maximized(window.window)) {
      gtk_window_unmaximize(window.window);
    } else {
      gtk_window_maximize(window.window);
    }
    invoke.reply.ok(nullptr);
  } else {
    // Reached by a name that is on the configured list but has no branch here. It gets the same
    // answer as a name that isn't listed, so the page can't tell the two apart.
    invoke.reply.error("Command " + invoke.cmd + " not allowed");
  }
}

}  // namespace shell
