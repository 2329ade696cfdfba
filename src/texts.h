// Every text of the native side that the user reads, in one place: the messages that reach the page (which
// shows them unchanged and recognises a missing file by "не найден"), the titles and filters of the file
// panels, the alert titles of rendered documents and the start-up failure. The menu's labels stay in the
// menu table beside their ids and shortcuts (app/menu.cpp), which they must match entry for entry.
#pragma once

#include <string_view>
#include <utility>

namespace texts {

// Start-up: printed before the process ends with shell::exit_cannot_start.
inline constexpr std::string_view window_failed = "не удалось запустить окно";

// Document and file errors (DocError::message).
inline constexpr std::string_view file_not_found = "файл не найден";
inline constexpr std::string_view not_a_file = "это не файл";
inline constexpr std::string_view not_utf8 = "файл не в кодировке UTF-8 — открыть его без порчи нельзя";
inline constexpr std::string_view read_only = "нет прав на запись (файл или папка только для чтения)";
// "файл слишком большой (<size> МБ, можно до <limit> МБ)", both sizes in MiB.
inline constexpr std::string_view too_large_open = "файл слишком большой (";
inline constexpr std::string_view too_large_limit = " МБ, можно до ";
inline constexpr std::string_view too_large_close = " МБ)";

// Command errors.
inline constexpr std::string_view invalid_draft = "неверный черновик";
inline constexpr std::string_view file_not_found_at = "файл не найден: ";  // followed by the absolute path

// File panels: their titles and the names of their filters.
inline constexpr struct {
  std::string_view open_document = "Открыть Markdown";
  std::string_view save_document = "Сохранить";
  std::string_view export_html = "Экспорт в HTML";
  std::string_view pick_image = "Вставить картинку";
  std::string_view all_files_filter = "Все файлы";
  std::string_view images_filter = "Картинки";
} panel;

// The titles of GitHub alerts in rendered documents, by the English title the Markdown writer gives them.
inline constexpr std::pair<std::string_view, std::string_view> alert_titles[] = {
    {"Note", "Примечание"}, {"Tip", "Совет"}, {"Important", "Важно"}, {"Warning", "Внимание"},
    {"Caution", "Осторожно"},
};

// The package's one-line description (About dialog, package information).
inline constexpr std::string_view package_description = "Просмотр и редактирование Markdown";

}  // namespace texts
