// Open exports, by id, under one mutex.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace velto {

struct ExportEntry {};

struct ExportSink {
  std::mutex lock;
  std::map<std::string, ExportEntry> open;
};

}  // namespace velto
