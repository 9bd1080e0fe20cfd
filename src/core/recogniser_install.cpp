/*
 * Installs and reports the speech recogniser. whisper_install lets one caller run at a time: it
 * creates the whisper folder, copies a build up from a sub-folder, requires a whisper program
 * there or on PATH, and downloads the model only when it is absent, through download_file. It then
 * answers transcribe_engine, which names whisper.cpp with its program and model file names when
 * find_whisper succeeds, and otherwise PocketSphinx with advice. to_json turns that report into an
 * object for the page.
 */
#include "recogniser_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "process.h"
#include "support.h"
#include "transcription.h"

namespace velto {

namespace {

constexpr const char* kModelName = "ggml-base.en.bin";
constexpr const char* kModelUrl = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.en.bin";
constexpr const char* kDownloadFailed = "the download did not finish \xE2\x80\x94 check your connection and try again";
constexpr const char* kNoProgram =
    "whisper-cli was not found \xE2\x80\x94 install whisper.cpp's whisper-cli into the whisper folder or on PATH, "
    "then try again";
constexpr const char* kAdvice =
    "Offline dictation \xE2\x80\x94 basic accuracy. Add whisper.cpp + a ggml model to the whisper folder for much "
    "better captions.";

// One install at a time: two would download into the same files.
std::atomic<bool> g_installing{false};

// The two program names that hoisting looks for, both here and in each sub-folder.
bool has_program(const fs::path& folder) { return is_regular(folder / "whisper-cli") || is_regular(folder / "main"); }

}  // namespace

Json to_json(const EngineInfo& info) {
  Json j = Json::object();
  j["engine"] = info.engine;
  j["detail"] = info.detail;
  return j;
}

std::string whisper_model_url() {
  // env_value treats an empty variable as unset, so an empty value falls back to the built-in
  // address.
  if (auto test_url = env_value("VELTO_TEST_WHISPER_MODEL_URL")) return *test_url;
  return kModelUrl;
}

void hoist_whisper_binaries(const fs::path& folder) {
  // A folder that already has a program is left alone, so repeated installs never overwrite it.
  if (has_program(folder)) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  fs::path source;
  // The first matching sub-folder in directory order wins; any listing error ends the function
  // quietly.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code e2;
    if (fs::is_directory(it->path(), e2) && has_program(it->path())) {
      source = it->path();
      break;
    }
  }
  if (source.empty()) return;
  fs::directory_iterator files(source, ec);
  if (ec) return;
  for (; files != fs::directory_iterator(); files.increment(ec)) {
    if (ec) return;
    std::error_code e2;
    // Only regular files directly inside the sub-folder are copied. A failed copy is ignored, so
    // the other files are still tried.
    if (!fs::is_regular_file(files->path(), e2)) continue;
    fs::copy_file(files->path(), folder / files->path().filename(), fs::copy_options::overwrite_existing, e2);
  }
}

Result<Null> download_file(const std::string& url, const fs::path& destination) {
  // curl writes to a ".part" name, so an interrupted download never leaves a
  // file that looks complete.
  const fs::path part = destination.native() + ".part";
  ProcessOutput run;
  const std::vector<std::string> args = {"-L", "--fail", "--silent", "--show-error", "-o", part.native(), url};
  // An error here means curl could not be started; a download that ran and failed is handled
  // below.
  if (const auto ec = run_process("curl", args, run, ProcessOptions::on_path()))
    return fail("could not start the download: " + error_text(ec));
  // Success needs all three: exit code 0 (--fail turns HTTP errors into a nonzero exit), a regular
  // ".part" file, and a rename that succeeds. Otherwise the partial file is removed.
  if (run.exit_code == 0 && is_regular(part) && ::rename(part.c_str(), destination.c_str()) == 0) return Null{};
  ::unlink(part.c_str());
  return fail(kDownloadFailed);
}

Result<std::string> whisper_dir() {
  const auto folder = whisper_folder();
  if (!folder) return fail("LOCALAPPDATA is not set");
  if (const auto ec = create_folder(*folder)) return fail("could not create the whisper folder: " + error_text(ec));
  return path_text(*folder);
}

Result<EngineInfo> whisper_install() {
  bool expected = false;
  // Only the caller that flips the flag from false to true goes on; a concurrent caller fails at
  // once.
  if (!g_installing.compare_exchange_strong(expected, true)) return fail("a whisper install is already running");
  // The destructor clears the flag on every return path, early errors included.
  struct Release {
    ~Release() { g_installing = false; }
  } release;

  const auto dir = whisper_dir();
  if (!dir) return Error{dir.error()};
  // whisper_dir succeeded, so whisper_folder has a value here.
  const fs::path folder = *whisper_folder();
  // There is no ready-made program to download for this system: a build the
  // user unpacked into a sub-folder is moved up, else one must be on PATH.
  hoist_whisper_binaries(folder);
  const bool program = is_regular(folder / "whisper-cli") || is_regular(folder / "whisper") ||
                       is_regular(folder / "main") || find_on_path("whisper-cli").has_value();
  if (!program) return fail(kNoProgram);
  const fs::path model = folder / kModelName;
  // An existing model file is reused as it is; only a missing one is downloaded.
  if (!is_regular(model)) {
    auto done = download_file(whisper_model_url(), model);
    if (!done) return Error{done.error()};
  }
  // find_whisper must now locate both a program and a model.
  if (!find_whisper()) return fail("whisper was downloaded but the files are incomplete");
  return transcribe_engine();
}

EngineInfo transcribe_engine() {
  const auto found = find_whisper();
  if (!found) return {"PocketSphinx", kAdvice};
  return {"whisper.cpp", path_text(found->program.filename()) + " \xC2\xB7 " + path_text(found->model.filename())};
}

}  // namespace velto
