// The state records registered at start-up and handed to commands by key.
#pragma once

#include <filesystem>
#include <memory>

namespace velto {

// `dirs`: the data folder; never changed after registration.
struct Dirs {
  std::filesystem::path root;
};

struct ExportSink;  // `sink`: open exports (export_sink.h)
struct TempSink;    // `state`: open temporary audio files (temp_sink.h)

// The shell's registry of state records. A record that is absent answers
// "state not managed for field ..." to every command that needs it.
struct Registry {
  Registry();
  ~Registry();
  Registry(Registry&&) noexcept;
  Registry& operator=(Registry&&) noexcept;

  std::unique_ptr<Dirs> dirs;
  std::unique_ptr<ExportSink> sink;
  std::unique_ptr<TempSink> state;
};

}  // namespace velto
