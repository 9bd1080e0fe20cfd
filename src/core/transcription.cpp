/*
 * Turns a WAV file into timed text segments. transcribe prefers whisper.cpp: find_whisper looks
 * for a program and a model in the app's local whisper folder, run_whisper has it write JSON
 * beside the WAV, and the "transcription" entries become segments. When whisper is not installed,
 * or its JSON holds no usable text, pocketsphinx_continuous from PATH runs instead, and its word
 * lines are grouped into one segment per utterance. Both paths build segments with make_segment,
 * and they delete their files only through remove_temp_file, which touches nothing outside the
 * temp folder.
 */
#include "transcription.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>

#include "identity.h"
#include "process.h"
#include "support.h"
#include "temp_sink.h"

namespace velto {

namespace {

// Order of preference: the first name that is a regular file in the whisper folder wins.
constexpr const char* kWhisperPrograms[] = {"whisper-cli", "whisper", "main"};
// Tried in this order; only the first regular file found in the folder is used.
constexpr const char* kWhisperModels[] = {"ggml-base.en.bin", "ggml-base.bin", "ggml-small.en.bin", "ggml-small.bin",
                                          "ggml-tiny.en.bin"};

// Only ASCII white space counts, whatever the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal number as a whole: optional sign, digits with an optional
// fraction and exponent, or inf / infinity / nan in any case.
std::optional<double> read_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // The sign is taken by hand, so both "+2" and "-2" read; a second sign, as in "+-2", is refused
  // just below.
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // The whole text must be the number: "12abc" or "1 2" gives nothing.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return negative ? -value : value;
}

// Nothing when `object` is not an object, lacks `key`, or holds a non-string there.
std::optional<std::string> text_at(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The JSON reader's description of a fault, without its internal tag.
std::string parse_fault(const Json::exception& e) {
  std::string text = e.what();
  // Drops a leading bracketed tag up to and including its "] "; text without one is kept whole.
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find("] ");
    if (close != std::string::npos) text.erase(0, close + 2);
  }
  return text;
}

TranscriptSegment make_segment(double start, std::optional<double> end, std::string text, double confidence) {
  // A missing end becomes start + 1, and every segment lasts at least 0.2 s: start 3 with end 3.1
  // ends at 3.2.
  const double e = end.value_or(start + 1);
  return {start, std::fmax(e, start + 0.2), std::move(text), confidence};
}

Result<std::optional<Transcript>> run_whisper(const Dirs& dirs, const WhisperFiles& whisper, const fs::path& wav,
                                              const std::string& language) {
  fs::path base = wav;
  // For "/tmp/a.wav" the base is "/tmp/a.whisper", and whisper writes "/tmp/a.whisper.json".
  base.replace_extension("whisper");
  const std::vector<std::string> args = {"-m",  whisper.model.native(), "-f", wav.native(), "-oj",
                                         "-of", base.native(),          "-l", language};
  ProcessOutput run;
  if (const auto ec = run_process(whisper.program, args, run)) return fail("could not run whisper: " + error_text(ec));
  // A failed run is an error, not a reason to try PocketSphinx.
  if (run.exit_code != 0) return fail("whisper could not read this audio");
  const fs::path json_path = base.native() + ".json";
  std::string raw;
  if (read_file(json_path, raw)) return fail("whisper produced no transcript");
  // whisper.cpp may cut a multi-byte character between two tokens: such bytes
  // become U+FFFD rather than losing the transcript.
  Json doc;
  try {
    doc = Json::parse(utf8_lossy(raw));
  } catch (const Json::exception& e) {  // a syntax error, or a number out of range
    return fail("bad transcript: " + parse_fault(e));
  }
  std::vector<TranscriptSegment> segments;
  // Anything other than an object with a "transcription" array gives no segments, which leads to
  // the fallback.
  const auto lines = doc.is_object() ? doc.find("transcription") : doc.end();
  if (doc.is_object() && lines != doc.end() && lines->is_array()) {
    for (const auto& line : *lines) {
      if (!line.is_object()) continue;
      const std::string text(trim(text_at(line, "text").value_or("")));
      if (text.empty()) continue;
      // A line without "timestamps" reads from an empty object, so its start is 0 and its end
      // start + 1.
      const Json empty = Json::object();
      const auto ts = line.find("timestamps");
      const Json& stamps = ts != line.end() ? *ts : empty;
      const double start = parse_whisper_timestamp(text_at(stamps, "from")).value_or(0);
      segments.push_back(make_segment(start, parse_whisper_timestamp(text_at(stamps, "to")), text, 0.9));
    }
  }
  // The JSON goes in every case; the WAV goes only once it has been transcribed, because
  // PocketSphinx still needs it otherwise.
  remove_temp_file(dirs, json_path);
  // An empty optional tells transcribe to fall back to PocketSphinx.
  if (segments.empty()) return std::optional<Transcript>{};
  remove_temp_file(dirs, wav);
  return std::optional<Transcript>{Transcript{"whisper.cpp", language, std::move(segments)}};
}

Result<Transcript> run_pocketsphinx(const Dirs& dirs, const fs::path& wav, const std::string& language) {
  // Word timings are requested, and the log is sent to /dev/null so that only results reach
  // stdout.
  const std::vector<std::string> args = {"-infile", wav.native(), "-time", "yes", "-logfn", "/dev/null"};
  ProcessOutput run;
  if (const auto ec = run_process("pocketsphinx_continuous", args, run, ProcessOptions::on_path()))
    return fail("could not start PocketSphinx: " + error_text(ec));
  if (run.exit_code != 0) {
    // At most the last three lines of stderr go into the message.
    const std::string detail = last_lines_reversed(utf8_lossy(run.err), 3);
    return fail("PocketSphinx speech recognition is unavailable" + (detail.empty() ? "" : ": " + detail) +
                ". Install the pocketsphinx and pocketsphinx-en-us packages, or add whisper.cpp to ~/.local/share/" +
                kAppName + "/bin/whisper.");
  }
  auto segments = parse_pocketsphinx_output(utf8_lossy(run.out));
  // An empty result is an error, unlike whisper's, since no engine is left to try.
  if (segments.empty()) return fail("no speech was recognised in this audio");
  remove_temp_file(dirs, wav);
  return Transcript{"PocketSphinx", language, std::move(segments)};
}

}  // namespace

Json to_json(const Transcript& transcript) {
  Json j = Json::object();
  j["engine"] = transcript.engine;
  j["language"] = transcript.language;
  Json segments = Json::array();
  for (const auto& s : transcript.segments) {
    Json seg = Json::object();
    seg["start"] = s.start;
    seg["end"] = s.end;
    seg["text"] = s.text;
    seg["confidence"] = s.confidence;
    segments.push_back(std::move(seg));
  }
  j["segments"] = std::move(segments);
  return j;
}

std::optional<fs::path> whisper_folder() {
  const auto local = local_data_home();
  if (!local) return std::nullopt;
  return *local / kAppName / "bin" / "whisper";
}

std::optional<WhisperFiles> find_whisper() {
  const auto folder = whisper_folder();
  if (!folder) return std::nullopt;
  std::optional<fs::path> program;
  for (const char* name : kWhisperPrograms) {
    if (is_regular(*folder / name)) {
      program = *folder / name;
      break;
    }
  }
  // On PATH only "whisper-cli" is looked for, and the model must still be in the folder.
  if (!program) program = find_on_path("whisper-cli");
  if (!program) return std::nullopt;
  for (const char* name : kWhisperModels) {
    if (is_regular(*folder / name)) return WhisperFiles{*program, *folder / name};
  }
  return std::nullopt;
}

// "00:01:02,500" becomes "00:01:02.500", splits at ":" into 0, 1 and 2.5, and gives 0·3600 + 1·60
// + 2.5 = 62.5. Pieces that are not numbers are dropped, so "x:5" gives 5; no number at all, or
// four or more, gives 0.
std::optional<double> parse_whisper_timestamp(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string s = *text;
  for (auto& c : s)
    if (c == ',') c = '.';
  std::vector<double> parts;
  size_t begin = 0;
  // "<=" lets an empty piece after a final ":" be looked at too; it reads as nothing.
  while (begin <= s.size()) {
    size_t end = s.find(':', begin);
    if (end == std::string::npos) end = s.size();
    if (const auto v = read_number(trim(std::string_view(s).substr(begin, end - begin)))) parts.push_back(*v);
    begin = end + 1;
  }
  switch (parts.size()) {
    case 1: return parts[0];
    case 2: return parts[0] * 60 + parts[1];
    case 3: return parts[0] * 3600 + parts[1] * 60 + parts[2];
    default: return 0.0;
  }
}

std::vector<TranscriptSegment> parse_pocketsphinx_output(std::string_view text) {
  // Each utterance is a hypothesis line followed by one line per word,
  // "<word> <start> <end> <posterior>", opened by <s> and closed by </s>.
  // Silences and fillers (<sil>, [NOISE], ++UM++) carry no words; "the(2)"
  // names an alternative pronunciation of "the".
  std::vector<TranscriptSegment> segments;
  bool inside = false;
  std::string words;
  double start = 0, end = 0, confidence_sum = 0;
  int count = 0;
  // Emits the words collected so far, if any, with their mean posterior clamped to [0, 1], then
  // starts afresh.
  const auto flush = [&] {
    if (count > 0) {
      const double confidence = std::fmin(1.0, std::fmax(0.0, confidence_sum / count));
      segments.push_back(make_segment(start, end, words, confidence));
    }
    words.clear();
    confidence_sum = 0;
    count = 0;
  };
  for (const auto& line : output_lines(text)) {
    std::vector<std::string_view> fields;
    std::string_view rest = trim(line);
    while (!rest.empty()) {
      size_t cut = 0;
      while (cut < rest.size() && !is_space(rest[cut])) ++cut;
      fields.push_back(rest.substr(0, cut));
      rest = trim(rest.substr(cut));
    }
    std::optional<double> from, to, posterior;
    // A word line has exactly four fields with three numbers; anything else, such as a hypothesis
    // line, is skipped.
    if (fields.size() == 4) {
      from = read_number(fields[1]);
      to = read_number(fields[2]);
      posterior = read_number(fields[3]);
    }
    const bool timed = from && to && posterior;
    if (!timed) continue;  // a hypothesis line
    std::string_view word = fields[0];
    // A stray open utterance without "</s>" is flushed before the next one starts.
    if (word == "<s>") {
      flush();
      inside = true;
      continue;
    }
    if (word == "</s>") {
      flush();
      inside = false;
      continue;
    }
    if (!inside) continue;
    if (word.empty() || word.front() == '<' || word.front() == '[' || word.substr(0, 2) == "++") continue;
    // "the(2)" becomes "the"; a "(" at position 0 is kept, so the word never becomes empty.
    if (word.back() == ')') {
      const size_t open = word.rfind('(');
      if (open != std::string_view::npos && open > 0) word = word.substr(0, open);
    }
    // The segment starts at its first kept word and ends at its last.
    if (count == 0) start = *from;
    end = *to;
    if (!words.empty()) words += ' ';
    words += word;
    // A non-finite posterior adds 0 but still counts, pulling the mean down.
    confidence_sum += std::isfinite(*posterior) ? *posterior : 0.0;
    ++count;
  }
  // Keeps the words of an utterance that the output left unclosed.
  flush();
  return segments;
}

Result<Transcript> transcribe(const Dirs& dirs, const std::string& wav_arg,
                              const std::optional<std::string>& language_arg) {
  const fs::path wav(wav_arg);
  // A NUL byte in the text could not name a file, so it counts as missing.
  if (!usable_path(wav_arg) || !is_regular(wav)) return fail("the extracted audio is missing");
  const std::string language = language_arg.value_or("en");
  if (const auto whisper = find_whisper()) {
    auto result = run_whisper(dirs, *whisper, wav, language);
    // Whisper's errors are returned as they are; only an empty result falls back.
    if (!result) return Error{result.error()};
    if (*result) return std::move(**result);
  }
  return run_pocketsphinx(dirs, wav, language);
}

}  // namespace velto
