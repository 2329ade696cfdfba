/*
 * Turns one constant table of rows into the native menu bar and routes the items chosen from it.
 * build_menu walks menu_table in order and asks the shell for an entry per row, so position and
 * grouping come from the table alone. The id of a custom row links the two halves: the shell
 * receives it with the item, and on_menu_event decides by it. There quit and close are handled
 * natively, and every other id is passed on to the page.
 */
#include "app/menu.h"

#include "commands/app_state.h"

namespace {

using Kind = MenuRow::Kind;
using P = shell::Predefined;

MenuRow item(std::string_view id, std::string_view text, std::optional<std::string_view> accelerator = std::nullopt) {
  return {Kind::Custom, id, text, accelerator};
}
// The id stays empty: for such a row build_menu gives the shell only the kind and the text, and
// does not read an id or accelerator.
MenuRow standard(P kind, std::string_view text) { return {Kind::Predefined, {}, text, std::nullopt, kind}; }
// The predefined field keeps its default, About, which has no effect because build_menu looks at
// the row's kind first.
MenuRow separator() { return {Kind::Separator, {}, {}, std::nullopt}; }

}  // namespace

const std::vector<SubmenuRows>& menu_table() {
  // Built on the first call and shared afterwards. The rows hold string views, each pointing at a
  // literal; text composed at run time would have to outlive the table. A new custom row needs an
  // id that the page understands, unless on_menu_event handles it.
  static const std::vector<SubmenuRows> table = {
      {"Vellumetra",
       {standard(P::About, "О программе Vellumetra"), separator(), standard(P::Hide, "Скрыть Vellumetra"),
        standard(P::HideOthers, "Скрыть остальные"), standard(P::ShowAll, "Показать все"), separator(),
        item("quit", "Выйти из Vellumetra", "CmdOrCtrl+Q")}},
      {"Файл",
       {item("new", "Новый", "CmdOrCtrl+N"), item("open", "Открыть…", "CmdOrCtrl+O"), separator(),
        item("save", "Сохранить", "CmdOrCtrl+S"), item("save-as", "Сохранить как…", "CmdOrCtrl+Shift+S"),
        item("export", "Экспорт в HTML…", "CmdOrCtrl+Shift+E"), separator(),
        item("print", "Печать / PDF…", "CmdOrCtrl+P"), separator(), item("close", "Закрыть окно", "CmdOrCtrl+W")}},
      {"Правка",
       {item("undo", "Отменить", "CmdOrCtrl+Z"), item("redo", "Повторить", "CmdOrCtrl+Shift+Z"), separator(),
        standard(P::Cut, "Вырезать"), standard(P::Copy, "Копировать"), standard(P::Paste, "Вставить"),
        item("select-all", "Выбрать всё", "CmdOrCtrl+A"), separator(), item("find", "Найти…", "CmdOrCtrl+F"),
        item("replace", "Найти и заменить…", "CmdOrCtrl+Alt+F"), item("find-next", "Найти далее", "CmdOrCtrl+G"),
        item("find-prev", "Найти ранее", "CmdOrCtrl+Shift+G")}},
      {"Формат",
       {item("bold", "Жирный", "CmdOrCtrl+B"), item("italic", "Курсив", "CmdOrCtrl+I"),
        item("strike", "Зачёркнутый", "CmdOrCtrl+Shift+X"), item("code", "Код", "CmdOrCtrl+E"),
        item("link", "Ссылка…", "CmdOrCtrl+K"), separator(), item("h1", "Заголовок 1", "CmdOrCtrl+Alt+1"),
        item("h2", "Заголовок 2", "CmdOrCtrl+Alt+2"), item("h3", "Заголовок 3", "CmdOrCtrl+Alt+3"),
        item("paragraph", "Обычный текст", "CmdOrCtrl+Alt+0"), separator(),
        item("ul", "Маркированный список", "CmdOrCtrl+Shift+8"), item("ol", "Нумерованный список", "CmdOrCtrl+Shift+7"),
        item("task", "Список задач", "CmdOrCtrl+Shift+9"), item("quote", "Цитата", "CmdOrCtrl+Shift+."),
        item("codeblock", "Блок кода", "CmdOrCtrl+Alt+C"), separator(), item("table", "Таблица", "CmdOrCtrl+Alt+T"),
        item("image", "Картинка…"), item("hr", "Разделитель")}},
      {"Вид",
       {item("mode-edit", "Редактор", "CmdOrCtrl+1"), item("mode-split", "Редактор и просмотр", "CmdOrCtrl+2"),
        item("mode-preview", "Просмотр", "CmdOrCtrl+3"), separator(), item("sidebar", "Боковая панель", "CmdOrCtrl+\\"),
        item("sync-scroll", "Синхронная прокрутка"), item("theme", "Сменить тему", "CmdOrCtrl+Shift+L"), separator(),
        item("zoom-in", "Крупнее", "CmdOrCtrl+="), item("zoom-out", "Мельче", "CmdOrCtrl+-"),
        item("zoom-reset", "Обычный размер", "CmdOrCtrl+0"), separator(), standard(P::Fullscreen, "Во весь экран")}},
      {"Окно", {standard(P::Minimize, "Свернуть"), standard(P::Maximize, "Масштаб")}},
  };
  return table;
}

// The first entry the shell refuses ends the whole build with that entry's error, so a partly
// filled bar is never returned.
Result<shell::Menu> build_menu(shell::Handle handle) {
  std::vector<shell::MenuEntry> submenus;
  for (const auto& submenu : menu_table()) {
    std::vector<shell::MenuEntry> items;
    for (const auto& row : submenu.rows) {
      switch (row.kind) {
        case Kind::Custom: {
          std::optional<std::string> accelerator;
          // A row without an accelerator, such as image, passes none rather than an empty string.
          if (row.accelerator) accelerator = std::string(*row.accelerator);
          auto entry = shell::custom_item(handle, std::string(row.id), std::string(row.text), true, accelerator);
          if (!entry) return fail(entry.error());
          items.push_back(std::move(entry.value()));
          break;
        }
        case Kind::Predefined: {
          auto entry = shell::predefined_item(handle, row.predefined, std::string(row.text));
          if (!entry) return fail(entry.error());
          // Success may still carry no item; the row is then left out and the build goes on.
          if (entry.value()) items.push_back(std::move(*entry.value()));
          break;
        }
        case Kind::Separator: {
          auto entry = shell::separator(handle);
          if (!entry) return fail(entry.error());
          items.push_back(std::move(entry.value()));
          break;
        }
      }
    }
    auto built = shell::submenu(handle, std::string(submenu.title), true, std::move(items));
    if (!built) return fail(built.error());
    submenus.push_back(std::move(built.value()));
  }
  return shell::menu_bar(handle, std::move(submenus));
}

void on_menu_event(shell::Handle handle, const std::string& id) {
  if (id == "quit") {
    App& app = handle.state<App>();
    // Exits at once when nothing is unsaved, or when quitting is already set, so the question is
    // not asked again. Otherwise the window is restored and focused first, so that the page is in
    // view when confirm-quit reaches it.
    if (!app.dirty.load() || app.quitting.load()) {
      shell::exit(handle, 0);
      return;
    }
    if (auto window = shell::find_window(handle, "main")) {
      (void)window->unminimize();
      (void)window->focus();
    }
    shell::emit(handle, "confirm-quit", nullptr);
    return;
  }
  if (id == "close") {
    // Does nothing when the window is gone. The dirty flag is not consulted here; on_window_event
    // does that for close requests.
    if (auto window = shell::find_window(handle, "main")) (void)window->close();
    return;
  }
  // The id itself is the payload: choosing the row bold emits menu with bold.
  shell::emit(handle, "menu", id);
}
