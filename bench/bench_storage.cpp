// Throughput of the document paths that touch every byte of a 20 MiB document, next to memcpy of the
// same bytes in the same run. Prints MB/s (10^6 bytes per second), the best of several rounds.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "storage/doc.h"
#include "storage/recovery.h"

namespace {

// Mixed Latin and Cyrillic prose with punctuation, lines of 20 to 100 bytes.
std::string make_text(std::size_t size) {
  const char* words[] = {"the",   "editor", "keeps", "every", "line",     "Markdown", "и",      "текст",
                         "строка", "документ", "сохранён", "быстро", "проверка", "file",  "## Заголовок", "- пункт",
                         "`code`", "**жирный**", "ссылка", "[link](x.md)"};
  // A fixed seed gives the same text on each run, so figures of different runs can be compared.
  std::mt19937 random(42);
  std::string text;
  text.reserve(size + 128);
  // line counts the bytes of words without their separators, so a real line is somewhat longer
  // than width, which is redrawn from 20 to 99 after each break.
  std::size_t line = 0, width = 60;
  while (text.size() < size) {
    const char* w = words[random() % std::size(words)];
    text += w;
    line += std::strlen(w);
    if (line >= width) {
      text += random() % 7 == 0 ? ".\n" : "\n";
      line = 0;
      width = 20 + random() % 80;
    } else {
      text += random() % 9 == 0 ? ", " : " ";
    }
  }
  text.resize(size);
  while ((static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();  // whole characters only
  // The loop above removed trailing continuation bytes; this removes the lead byte they belonged
  // to. A text ending in D1 8F loses both, even though that character was whole, so the result can
  // be a few bytes short of size.
  if ((static_cast<unsigned char>(text.back()) & 0x80) != 0) text.pop_back();
  return text;
}

// A volatile store must be carried out, which keeps the compiler from dropping work whose result
// is otherwise unused.
volatile std::size_t sink;

void measure(const char* name, std::size_t bytes, const std::function<std::size_t()>& run) {
  double best = 1e30;
  for (int round = 0; round < 12; ++round) {
    auto start = std::chrono::steady_clock::now();
    sink = run();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // The fastest round is the one least disturbed by other work on the machine. 20971520 bytes in
    // 10 ms print as 2097 MB/s.
    best = std::min(best, took.count());
  }
  std::printf("%-28s %8.0f MB/s  (%.2f ms)\n", name, static_cast<double>(bytes) / best / 1e6, best * 1e3);
}

}  // namespace

int main() {
  const std::string text = make_text(20 * 1024 * 1024);
  const std::string crlf_bytes = doc::encode(text, Eol::crlf, false);
  std::printf("text: %zu bytes (LF), %zu bytes (CRLF), %zu bytes non-ASCII\n", text.size(), crlf_bytes.size(),
              static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return c & 0x80; })));

  std::string copy(crlf_bytes.size(), '\0');
  measure("memcpy", text.size(), [&] {
    std::memcpy(copy.data(), text.data(), text.size());
    return copy.size();
  });
  // Each round also pays for allocating, zero-filling and freeing the buffer, which makes it the
  // closer yardstick for functions that return a new string.
  measure("memcpy (fresh buffer)", text.size(), [&] {
    std::string fresh;
    fresh.resize(text.size());
    std::memcpy(fresh.data(), text.data(), text.size());
    return fresh.size();
  });
  measure("doc::decode lf", text.size(), [&] { return doc::decode(text)->text.size(); });
  measure("doc::decode crlf", crlf_bytes.size(), [&] { return doc::decode(crlf_bytes)->text.size(); });
  measure("doc::encode lf", text.size(), [&] { return doc::encode(text, Eol::lf, true).size(); });
  // The rate counts the LF input, not the longer CRLF output, whereas decoding CRLF above is rated
  // by its CRLF input.
  measure("doc::encode crlf", text.size(), [&] { return doc::encode(text, Eol::crlf, false).size(); });
  measure("doc::text_hash", text.size(), [&] { return doc::text_hash(text).size(); });
  // Built once outside the timed call, so hashing and copying the text are not counted as
  // serialising.
  Draft draft{"/home/u/документ.md", text, Eol::lf, false, doc::text_hash(text), 1700000000};
  measure("Draft::to_json (compact)", text.size(), [&] { return draft.to_json().size(); });
  return 0;
}
