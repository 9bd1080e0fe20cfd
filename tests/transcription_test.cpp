/*
 * Tests the transcribe command on WAVs uploaded through the temp sink. When a whisper folder holds
 * whisper-cli and its model, whisper runs first; without that folder, or when whisper's JSON holds
 * no lines, pocketsphinx_continuous runs. Shell scripts written by the fixture log each argument
 * on its own line and replay prepared output, so the tests can compare exact argument lists and
 * exact JSON answers. A successful transcript deletes a WAV that came from the temp folder, while
 * a failure keeps it along with whatever whisper wrote. parse_whisper_timestamp is checked
 * separately on accepted and odd inputs.
 */
#include <cmath>
#include <limits>

#include "base64.h"
#include "host_test_support.h"
#include "process.h"
#include "transcription.h"

namespace velto::testing {
namespace {

class TranscriptionTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // Tests that never write whisper-cli leave this folder absent, and transcribe then goes
    // straight to PocketSphinx.
    whisper = home / "data" / kAppName / "bin" / "whisper";
  }

  // A WAV uploaded through the temp sink, as the page does; answers its path.
  std::string upload(const std::string& bytes, const std::string& name = "transcribe-0123456789abcdef") {
    // Begin, one chunk, finish: the answer is the finished file's path in the temp folder, which
    // is the kind of WAV transcribe may delete.
    const std::string id = ok("temp_begin", {{"name", name}, {"ext", ".wav"}}).get<std::string>();
    ok("temp_chunk", {{"id", id}, {"chunk", base64_encode(bytes)}});
    return ok("temp_finish", {{"id", id}}).get<std::string>();
  }

  // A stand-in whisper-cli that logs its arguments, copies `json` (when
  // given) to the output base + ".json" and exits with `code`.
  void fake_whisper(const std::optional<std::string>& json, int code = 0) {
    fs::create_directories(whisper);
    // The model file must exist; its path is the value logged after -m.
    write_text(whisper / "ggml-base.en.bin", "model");
    const fs::path source = home / "whisper-output.json";
    // Removing the previous run's JSON makes a nullopt json mean that whisper writes nothing.
    fs::remove(source);
    if (json) write_text(source, *json);
    // Following the logged order -m model -f wav -oj -of base -l lang, the seventh argument is the
    // output base, so the JSON lands at base.json just where transcribe reads it.
    write_script(whisper / "whisper-cli", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                              whisper_log().string() + "'\n[ -f '" + source.string() +
                                              "' ] && /bin/cp '" + source.string() + "' \"$7.json\"\nexit " +
                                              std::to_string(code) + "\n");
  }
  fs::path whisper_log() const { return home / "whisper-args.log"; }

  // A stand-in pocketsphinx_continuous on a PATH of its own.
  void fake_pocketsphinx(const std::string& out, const std::string& err = "", int code = 0) {
    const fs::path bin = fake_bin();
    write_text(home / "ps.out", out);
    write_text(home / "ps.err", err);
    // It logs its arguments the same way, then prints the prepared stdout and stderr and exits
    // with the given code.
    write_script(bin / "pocketsphinx_continuous",
                 "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (home / "ps-args.log").string() +
                     "'\n/bin/cat '" + (home / "ps.out").string() + "'\n/bin/cat '" + (home / "ps.err").string() +
                     "' >&2\nexit " + std::to_string(code) + "\n");
  }

  fs::path whisper;
};

// Each utterance is a hypothesis line followed by word, start, end and confidence lines. The
// second utterance holds only markers, so it must yield no segment.
constexpr const char* kSphinxOutput =
    "hello world\n"
    "<s> 0.000 0.290 0.998401\n"
    "hello 0.300 0.650 0.8\n"
    "<sil> 0.660 1.000 0.998601\n"
    "world(2) 1.010 1.140 0.4\n"
    "[NOISE] 1.150 1.200 0.5\n"
    "</s> 1.210 1.500 1.000000\n"
    "\n"
    "<s> 2.000 2.300 1.000000\n"
    "</s> 2.310 2.600 1.000000\n"
    "again\n"
    "<s> 3.000 3.100 1.000000\n"
    "again 3.100 3.150 0.3\n"
    "</s> 3.160 3.400 1.000000\n";

TEST_F(TranscriptionTest, PocketSphinxRecognisesSpokenEnglish) {
  const fs::path raw = home / "spoken.wav";
  const fs::path wav16 = home / "spoken16.wav";
  ProcessOutput run;
  ASSERT_FALSE(run_process("/usr/bin/espeak-ng",
                           {"-w", raw.string(),
                            "Hello world. This is a test of the speech recogniser. "
                            "The quick brown fox jumps over the lazy dog."},
                           run));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Converts to 16 kHz, mono, 16-bit, the form the duration formula below assumes.
  ASSERT_FALSE(run_process("/usr/bin/sox", {raw.string(), "-r", "16000", "-c", "1", "-b", "16", wav16.string()}, run));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string path = upload(read_text(wav16));
  // 16 kHz of 16-bit mono is 32000 bytes per second, and 44 is the canonical WAV header, so this
  // is the audio length in seconds.
  const double duration = static_cast<double>(fs::file_size(path) - 44) / 32000.0;

  const Json t = ok("transcribe", {{"wav", path}});
  ASSERT_TRUE(t.is_object());
  EXPECT_EQ(t["engine"], "PocketSphinx");
  EXPECT_EQ(t["language"], "en");
  ASSERT_GE(t["segments"].size(), 1u) << t;
  double previous_end = 0;
  for (const auto& s : t["segments"]) {
    // Checks the order of the keys, not just their presence: start, end, text, confidence.
    EXPECT_EQ(std::vector<std::string>({"start", "end", "text", "confidence"}),
              (std::vector<std::string>{s.items().begin().key(), std::next(s.items().begin()).key(),
                                        std::next(s.items().begin(), 2).key(), std::next(s.items().begin(), 3).key()}));
    const double start = s["start"].get<double>(), end = s["end"].get<double>();
    // Segments come in time order without overlap, with 1e-9 allowed for rounding. Each lasts at
    // least 0.2 seconds and ends no more than half a second past the audio.
    EXPECT_GE(start, previous_end - 1e-9) << t;
    EXPECT_GE(end, start + 0.2 - 1e-9);
    EXPECT_LE(end, duration + 0.5);
    EXPECT_FALSE(s["text"].get<std::string>().empty());
    EXPECT_EQ(s["text"].get<std::string>().find_first_of("()<>[]"), std::string::npos) << s;
    EXPECT_GE(s["confidence"].get<double>(), 0.0);
    EXPECT_LE(s["confidence"].get<double>(), 1.0);
    previous_end = end;
  }
  EXPECT_FALSE(fs::exists(path)) << "the WAV goes once a transcript is returned";
}

TEST_F(TranscriptionTest, PocketSphinxOutputBecomesOnePhrasePerUtterance) {
  fake_pocketsphinx(kSphinxOutput);
  const std::string path = upload("RIFF");
  const Answer a = call("transcribe", {{"wav", path}, {"language", "de"}});
  ASSERT_TRUE(a.ok) << a.text;
  // Traced from kSphinxOutput: hello (0.3 to 0.65, 0.8) and world(2) (1.01 to 1.14, 0.4) make one
  // segment from 0.3 to 1.14 with mean confidence 0.6. The markers and the (2) suffix are dropped,
  // and the marker-only utterance is skipped. again ends at 3.15, under 0.2 seconds after its
  // start, so its end becomes 3.1 plus 0.2. The language is echoed as asked.
  EXPECT_EQ(a.text, R"({"engine":"PocketSphinx","language":"de","segments":[)"
                    R"({"start":0.3,"end":1.14,"text":"hello world","confidence":0.6000000000000001},)"
                    R"({"start":3.1,"end":3.3000000000000003,"text":"again","confidence":0.3}]})");
  // PocketSphinx gets no language argument, only the file, timing output and a log sent to
  // /dev/null.
  EXPECT_EQ(read_text(home / "ps-args.log"), "-infile\n" + path + "\n-time\nyes\n-logfn\n/dev/null\n");
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(TranscriptionTest, PocketSphinxFailures) {
  const std::string tail =
      ". Install the pocketsphinx and pocketsphinx-en-us packages, or add whisper.cpp to ~/.local/share/Velto "
      "Edit/bin/whisper.";
  struct Case {
    std::string out, err;
    int code;
    std::string expected;
  };
  // A failed exit quotes the last three stderr lines, newest first and joined by " | ", so a to d
  // gives d | c | b. Without stderr the text ends at unavailable. A clean exit with no words, or
  // with only markers, counts as no speech.
  const Case cases[] = {
      {"", "a\nb\nc\nd\n", 1, "PocketSphinx speech recognition is unavailable: d | c | b" + tail},
      {"", "", 1, "PocketSphinx speech recognition is unavailable" + tail},
      {"", "", 0, "no speech was recognised in this audio"},
      {"\n<s> 0.0 0.5 1.0\n<sil> 0.5 0.9 1.0\n</s> 0.9 1.0 1.0\n", "", 0, "no speech was recognised in this audio"},
  };
  // One upload serves every case because a failed run keeps the WAV.
  const std::string path = upload("RIFF");
  for (const auto& c : cases) {
    fake_pocketsphinx(c.out, c.err, c.code);
    EXPECT_EQ(err("transcribe", {{"wav", path}}), c.expected);
    EXPECT_TRUE(fs::exists(path)) << "the WAV of a failed run stays";
  }
  fs::remove(fake_bin() / "pocketsphinx_continuous");  // a PATH without the recogniser
  // Without the script the process cannot start, and the message carries the system's error text.
  EXPECT_EQ(err("transcribe", {{"wav", path}}), "could not start PocketSphinx: No such file or directory");
  // A missing file and a path that is a folder both count as missing audio.
  EXPECT_EQ(err("transcribe", {{"wav", (root / "temp" / "missing.wav").string()}}), "the extracted audio is missing");
  EXPECT_EQ(err("transcribe", {{"wav", (root / "temp").string()}}), "the extracted audio is missing");
}

TEST_F(TranscriptionTest, WhisperGetsNineArgumentsAndItsLinesBecomeSegments) {
  fake_whisper(R"({"transcription":[)"
               R"({"timestamps":{"from":"00:00:05,000"},"text":" hi there "},)"
               R"({"timestamps":{"from":"00:00:05,000","to":"00:00:04,000"},"text":"x"},)"
               R"({"timestamps":{"from":"00:00:01,000","to":"00:00:02,500"},"text":"   "},)"
               R"(5,)"
               R"({"timestamps":{"from":7,"to":"00:00:00,500"},"text":"n"},)"
               R"({"timestamps":{"from":"01:00:00,000","to":"01:00:01,250"},"text":"late"}]})");
  const std::string path = upload("RIFF");
  const Answer a = call("transcribe", {{"wav", path}});
  ASSERT_TRUE(a.ok) << a.text;
  // Traced from the input: a line without to ends one second after its start (5 to 6). A to before
  // its from becomes start plus 0.2 (5.2). Blank text and a non-object entry are dropped. A
  // numeric from gives 0 while the string to gives 0.5. One hour reads as 3600 seconds. Text is
  // trimmed, and every whisper segment has confidence 0.9.
  EXPECT_EQ(a.text, R"({"engine":"whisper.cpp","language":"en","segments":[)"
                    R"({"start":5.0,"end":6.0,"text":"hi there","confidence":0.9},)"
                    R"({"start":5.0,"end":5.2,"text":"x","confidence":0.9},)"
                    R"({"start":0.0,"end":0.5,"text":"n","confidence":0.9},)"
                    R"({"start":3600.0,"end":3601.25,"text":"late","confidence":0.9}]})");
  // The output base is the WAV path with its extension swapped for whisper; the base.json that
  // whisper wrote is gone after a success.
  const fs::path base = fs::path(path).replace_extension("whisper");
  EXPECT_EQ(read_text(whisper_log()), "-m\n" + (whisper / "ggml-base.en.bin").string() + "\n-f\n" + path +
                                          "\n-oj\n-of\n" + base.string() + "\n-l\nen\n");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(base.string() + ".json"));

  const std::string second = upload("RIFF", "other");
  // An explicit language is passed after -l and echoed in the answer; a null language falls back
  // to en.
  EXPECT_EQ(ok("transcribe", {{"wav", second}, {"language", "auto"}})["language"], "auto");
  EXPECT_NE(read_text(whisper_log()).find("\n-l\nauto\n"), std::string::npos);
  const std::string third = upload("RIFF", "third");
  EXPECT_EQ(ok("transcribe", {{"wav", third}, {"language", nullptr}})["language"], "en");
}

TEST_F(TranscriptionTest, WhisperOutputWithInvalidUtf8IsRepaired) {
  // The lone lead byte before the space is invalid UTF-8. It comes back as the replacement
  // character instead of failing the parse.
  fake_whisper(
      "{\"transcription\":[{\"timestamps\":{\"from\":\"00:00:00,000\",\"to\":\"00:00:01,000\"},"
      "\"text\":\"caf\xC3 ok\"}]}");
  const Json t = ok("transcribe", {{"wav", upload("RIFF")}});
  EXPECT_EQ(t["segments"][0]["text"], "caf\xEF\xBF\xBD ok");
}

TEST_F(TranscriptionTest, WhisperFailures) {
  struct Case {
    std::optional<std::string> json;
    int code;
    std::string expected;
  };
  // A nonzero exit fails even when JSON was written. Exit 0 without a file means no transcript.
  // Parse failures, number overflow included, carry the JSON library's message.
  const Case cases[] = {
      {R"({"transcription":[{"text":"x"}]})", 1, "whisper could not read this audio"},
      {std::nullopt, 0, "whisper produced no transcript"},
      {R"({"transcription":[{"text":"x","n":1e999}]})", 0, "bad transcript: number overflow parsing '1e999'"},
      {"{\"transcription\": [", 0,
       "bad transcript: parse error at line 1, column 20: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal"},
  };
  const std::string path = upload("RIFF");
  // A prepared PocketSphinx would leave ps-args.log if any fallback happened.
  fake_pocketsphinx(kSphinxOutput);
  for (const auto& c : cases) {
    fake_whisper(c.json, c.code);
    const fs::path written = fs::path(path).replace_extension("whisper").string() + ".json";
    // Clears the previous case's output, so the existence check reflects this case alone.
    fs::remove(written);
    EXPECT_EQ(err("transcribe", {{"wav", path}}), c.expected);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::exists(written), c.json.has_value()) << "what whisper wrote stays after a failure";
    EXPECT_FALSE(fs::exists(home / "ps-args.log")) << "no fallback after an error";
  }
  // Mode 0644 drops the execute bit, so starting whisper fails with the system's permission error.
  write_script(whisper / "whisper-cli", "#!/bin/sh\n", 0644);
  EXPECT_EQ(err("transcribe", {{"wav", path}}), "could not run whisper: Permission denied");
}

TEST_F(TranscriptionTest, WhisperWithoutLinesFallsBackToPocketSphinx) {
  // An empty array, an object instead of an array, a top-level array and a missing transcription
  // key all count as no lines. Each falls back to PocketSphinx and still removes whisper's JSON.
  for (const char* json : {R"({"transcription":[]})", R"({"transcription":{}})", R"([1,2])", R"({"other":1})"}) {
    fake_whisper(std::string(json));
    fake_pocketsphinx(kSphinxOutput);
    const std::string path = upload("RIFF");
    const Json t = ok("transcribe", {{"wav", path}});
    EXPECT_EQ(t["engine"], "PocketSphinx") << json;
    EXPECT_FALSE(fs::exists(fs::path(path).replace_extension("whisper").string() + ".json"));
    EXPECT_EQ(read_text(home / "ps-args.log"), "-infile\n" + path + "\n-time\nyes\n-logfn\n/dev/null\n");
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST_F(TranscriptionTest, FilesOutsideTheTempFolderAreNeverDeleted) {
  // A line without timestamps still counts, so whisper's result is used.
  fake_whisper(R"({"transcription":[{"text":"hello"}]})");
  const fs::path wav = home / "mine.wav";
  write_text(wav, "RIFF");
  EXPECT_EQ(ok("transcribe", {{"wav", wav.string()}})["engine"], "whisper.cpp");
  // The WAV lies outside the temp folder, so it stays, and so does whisper's mine.whisper.json
  // next to it.
  EXPECT_TRUE(fs::exists(wav));
  EXPECT_TRUE(fs::exists(home / "mine.whisper.json"));
}

TEST(WhisperTimestamp, Values) {
  const double inf = std::numeric_limits<double>::infinity();
  // Colon-separated fields are read as hours, minutes and seconds, with a comma as the decimal
  // point. Four fields, letters, an empty string and a hex prefix give 0. Signs, exponents, inf
  // and a bare leading or trailing dot are read as numbers.
  const std::pair<const char*, double> cases[] = {
      {"00:01:02,500", 62.5},
      {"01:00:00,000", 3600},
      {"7", 7},
      {"1:30", 90},
      {"1:2:3:4", 0},
      {"letters", 0},
      {"", 0},
      {" 1 : 2 ", 62},
      {"1:x:2", 62},
      {"+1.5e1", 15},
      {"-2", -2},
      {"inf", inf},
      {"1.", 1},
      {".5", 0.5},
      {"0x10", 0},
  };
  for (const auto& [text, seconds] : cases) {
    const auto got = parse_whisper_timestamp(std::string(text));
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_DOUBLE_EQ(*got, seconds) << text;
  }
  // NaN passes through as a value rather than being refused; only an absent input gives no result.
  EXPECT_TRUE(std::isnan(*parse_whisper_timestamp(std::string("NaN"))));
  EXPECT_FALSE(parse_whisper_timestamp(std::nullopt).has_value());
}

}  // namespace
}  // namespace velto::testing
