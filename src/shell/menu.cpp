// The menu service: entries as values, shown as a GtkMenuBar above the page of every window. Accelerators are
// drawn as labels only; no accelerator group is attached, so the keys go to the page.
#include <string_view>

#include "shell/core.h"

namespace shell {

namespace {

// Turns menu descriptions into GTK widgets and carries activations back to the program. The
// application first makes entries with `custom_item`, `predefined_item`, `separator` and
// `submenu`, and `menu_bar` gathers them into a `Menu`. `build_menu_bar` then walks the menu held
// by the core and creates fresh widgets for the window it is given. A custom item ends in the
// builder's menu handler with its id, while a predefined one acts directly on its window. This
// pointer is how the custom path finds the core, so it is set before items are made.
Core* g_menu_core = nullptr;

// "CmdOrCtrl+Shift+S" -> key and modifiers; Command and Control are the same key here.
bool parse_accelerator(std::string_view text, unsigned& key, unsigned& mods) {
  // Both outputs are cleared first, and a key still at 0 means that nothing was read.
  // "CmdOrCtrl+Shift+S" passes through the loop three times: Control bit, Shift bit, then the key
  // for "s".
  key = 0;
  mods = 0;
  while (!text.empty()) {
    // Searching from index 1 keeps a leading plus as part of the key: "Ctrl++" splits into "Ctrl"
    // and "+", and the second round finds no separator.
    size_t plus = text.find('+', 1);  // a lone "+" or a trailing "-" is a key, not a separator
    std::string_view part = plus == std::string_view::npos ? text : text.substr(0, plus);
    text = plus == std::string_view::npos ? std::string_view() : text.substr(plus + 1);
    bool last = text.empty();
    // Whatever stands before the last part must be a modifier. "Ctrl+" is refused, because "Ctrl"
    // is then the last part and is no key.
    if (!last) {
      if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control" ||
          part == "Cmd" || part == "Command") {
        mods |= GDK_CONTROL_MASK;
      } else if (part == "Shift") {
        mods |= GDK_SHIFT_MASK;
      } else if (part == "Alt" || part == "Option") {
        mods |= GDK_MOD1_MASK;
      } else {
        return false;
      }
      continue;
    }
    if (part.size() == 1) {
      char c = part[0];
      if (c >= 'A' && c <= 'Z') {
        // Letters give the lower-case key value whatever their case in the text, so Shift counts
        // only when it is written out as a modifier.
        key = gdk_unicode_to_keyval(static_cast<guint32>(c - 'A' + 'a'));
      } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
        key = gdk_unicode_to_keyval(static_cast<guint32>(c));
      } else {
        switch (c) {
          case '\\': key = GDK_KEY_backslash; break;
          case '=': key = GDK_KEY_equal; break;
          case '-': key = GDK_KEY_minus; break;
          case '.': key = GDK_KEY_period; break;
          case ',': key = GDK_KEY_comma; break;
          case '/': key = GDK_KEY_slash; break;
          case '+': key = GDK_KEY_plus; break;
          default: return false;
        }
      }
    } else if (part.size() >= 2 && part[0] == 'F') {
      int n = std::stoi(std::string(part.substr(1)));
      // The F1 to F24 key values are consecutive, so "F5" becomes `GDK_KEY_F1` + 4 and "F25" is
      // refused. A lone "F" has already been taken as a letter above.
      if (n < 1 || n > 24) return false;
      key = GDK_KEY_F1 + static_cast<unsigned>(n - 1);
    } else {
      return false;
    }
  }
  // An empty text never enters the loop and so fails here.
  return key != 0;
}

// What the menu shows for an accelerator: its own text, modifiers in the order written and the key as written,
// with this desktop's name for the Command-or-Control key. (GTK's accelerator labels would read
// "Shift+Ctrl+S" and "Ctrl+Backslash", unlike the page's own labels of the same keys.)
std::string accelerator_label(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    size_t plus = text.find('+', 1);
    std::string_view part = plus == std::string_view::npos ? text : text.substr(0, plus);
    text = plus == std::string_view::npos ? std::string_view() : text.substr(plus + 1);
    if (!out.empty()) out += '+';
    // Aliases are replaced only while more text follows, that is, for modifiers; the last part is
    // copied as written. "CmdOrCtrl+Shift+S" becomes "Ctrl+Shift+S", with "Shift" and "S" taking
    // the last branch.
    if (!text.empty() && (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Cmd" ||
                          part == "Command" || part == "Control")) {
      out += "Ctrl";
    } else if (!text.empty() && part == "Option") {
      out += "Alt";
    } else {
      out += part;
    }
  }
  return out;
}

// The pointer is borrowed, not owned, so the window state has to outlive the item. Only predefined
// items carry it; for others the result is null.
WindowState* window_of(GtkWidget* item) {
  return static_cast<WindowState*>(g_object_get_data(G_OBJECT(item), "vlmt-window"));
}

void on_custom(GtkMenuItem* item, gpointer) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vlmt-id"));
  // Menu activation runs inside the menu's own event handling; hand the id over once it has finished.
  std::string copy = id;
  // The id is copied because the item owns its string and may be gone before the callback runs.
  // The heap copy belongs to the source, whose destroy function deletes it after the single run or
  // if the source is removed early.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* id = static_cast<std::string*>(data);
        Core* core = g_menu_core;
        if (core && core->builder.menu_handler) core->builder.menu_handler(core->handle(), *id);
        return G_SOURCE_REMOVE;
      },
      new std::string(copy), [](gpointer data) { delete static_cast<std::string*>(data); });
}

void on_predefined(GtkMenuItem* item, gpointer data) {
  // The item's kind travels as an integer inside the signal's user data pointer, as packed by
  // `make_item`.
  auto kind = static_cast<Predefined>(GPOINTER_TO_INT(data));
  WindowState* window = window_of(GTK_WIDGET(item));
  if (!window) return;
  switch (kind) {
    case Predefined::About:
    {
      // The standard dialog, with nothing of the program's own passed to it.
      GtkWidget* about = gtk_about_dialog_new();
      gtk_window_set_transient_for(GTK_WINDOW(about), window->window);
      // Runs a nested main loop until the dialog is answered. The dialog stays alive after that,
      // so it has to be destroyed explicitly.
      gtk_dialog_run(GTK_DIALOG(about));
      gtk_widget_destroy(about);
    }
      break;
    case Predefined::Cut:
      webkit_web_view_execute_editing_command(window->webview, WEBKIT_EDITING_COMMAND_CUT);
      break;
    case Predefined::Copy:
      webkit_web_view_execute_editing_command(window->webview, WEBKIT_EDITING_COMMAND_COPY);
      break;
    case Predefined::Paste:
      webkit_web_view_execute_editing_command(window->webview, WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case Predefined::Fullscreen:
      // The flag is only read here; the branch asks GTK for the change and leaves the state as it
      // is.
      if (window->fullscreen) {
        gtk_window_unfullscreen(window->window);
      } else {
        gtk_window_fullscreen(window->window);
      }
      break;
    case Predefined::Hide:
    case Predefined::Minimize:
      gtk_window_iconify(window->window);
      break;
    case Predefined::Maximize:
      if (gtk_window_is_maximized(window->window)) {
        gtk_window_unmaximize(window->window);
      } else {
        gtk_window_maximize(window->window);
      }
      break;
    // `predefined_item` makes no entry for these two kinds; the cases keep the switch complete.
    case Predefined::HideOthers:
    case Predefined::ShowAll:
      break;
  }
}

GtkWidget* make_item(const MenuEntry& entry, WindowState& window) {
  switch (entry.kind) {
    case MenuEntry::Kind::Separator:
      return gtk_separator_menu_item_new();
    case MenuEntry::Kind::Custom: {
      GtkWidget* item = gtk_menu_item_new();
      // The row is built by hand because the accelerator is plain text: the title expands on the
      // left and the keys sit dimmed at the right edge, 24 pixels apart at least.
      GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 24);
      GtkWidget* text = gtk_label_new(entry.text.c_str());
      gtk_label_set_xalign(GTK_LABEL(text), 0.0f);
      gtk_widget_set_hexpand(text, TRUE);
      gtk_box_pack_start(GTK_BOX(row), text, TRUE, TRUE, 0);
      if (!entry.accel_label.empty()) {
        GtkWidget* keys = gtk_label_new(entry.accel_label.c_str());
        gtk_style_context_add_class(gtk_widget_get_style_context(keys), "dim-label");
        gtk_box_pack_end(GTK_BOX(row), keys, FALSE, FALSE, 0);
      }
      gtk_container_add(GTK_CONTAINER(item), row);
      gtk_widget_set_sensitive(item, entry.enabled);
      // The item owns this duplicate and frees it with itself, so the widget doesn't depend on the
      // entry's lifetime.
      g_object_set_data_full(G_OBJECT(item), "vlmt-id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(on_custom), nullptr);
      return item;
    }
    case MenuEntry::Kind::Predefined: {
      GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
      g_object_set_data(G_OBJECT(item), "vlmt-window", &window);
      g_signal_connect(item, "activate", G_CALLBACK(on_predefined),
                       GINT_TO_POINTER(static_cast<int>(entry.predefined)));
      return item;
    }
    case MenuEntry::Kind::Submenu: {
      GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
      GtkWidget* menu = gtk_menu_new();
      // Recurses to any depth, passing the same window down so that nested predefined items act on
      // it too.
      for (const auto& child : entry.items) gtk_menu_shell_append(GTK_MENU_SHELL(menu), make_item(child, window));
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
      gtk_widget_set_sensitive(item, entry.enabled);
      return item;
    }
  }
  return gtk_separator_menu_item_new();
}

}  // namespace

GtkWidget* build_menu_bar(Core& core, WindowState& window) {
  // With no submenus there is no bar at all, so the caller has to expect null.
  if (core.menu.submenus.empty()) return nullptr;
  g_menu_core = &core;
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& submenu : core.menu.submenus) gtk_menu_shell_append(GTK_MENU_SHELL(bar), make_item(submenu, window));
  return bar;
}

Result<MenuEntry> custom_item(Handle, std::string id, std::string text, bool enabled,
                              std::optional<std::string> accelerator) {
  if (id.empty()) return fail("a menu item needs an id");
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::Custom;
  // Parsing comes before the moves below, since the failure message still needs both the id and
  // the accelerator's text.
  if (accelerator && !parse_accelerator(*accelerator, entry.accel_key, entry.accel_mods)) {
    return fail("invalid accelerator " + *accelerator + " of menu item " + id);
  }
  entry.id = std::move(id);
  entry.text = std::move(text);
  entry.enabled = enabled;
  // The label has to be made before the accelerator is moved into the entry on the next line.
  if (accelerator) entry.accel_label = accelerator_label(*accelerator);
  entry.accelerator = std::move(accelerator);
  return entry;
}

Result<std::optional<MenuEntry>> predefined_item(Handle, Predefined kind, std::string text) {
  // Hiding other applications, and showing them again, has no counterpart on this desktop.
  if (kind == Predefined::HideOthers || kind == Predefined::ShowAll) return std::optional<MenuEntry>();
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::Predefined;
  entry.predefined = kind;
  entry.text = std::move(text);
  return std::optional<MenuEntry>(std::move(entry));
}

// A default-constructed entry already has the separator kind.
Result<MenuEntry> separator(Handle) { return MenuEntry{}; }

Result<MenuEntry> submenu(Handle, std::string title, bool enabled, std::vector<MenuEntry> items) {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::Submenu;
  entry.text = std::move(title);
  entry.enabled = enabled;
  entry.items = std::move(items);
  return entry;
}

Result<Menu> menu_bar(Handle, std::vector<MenuEntry> submenus) {
  for (const auto& s : submenus) {
    // Only the top level is checked; entries inside a submenu may be of any kind.
    if (s.kind != MenuEntry::Kind::Submenu) return fail("the menu bar holds submenus only");
  }
  return Menu{std::move(submenus)};
}

}  // namespace shell
