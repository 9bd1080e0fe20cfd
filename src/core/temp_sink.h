// Open temporary audio files, by id, under one mutex.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace velto {

struct TempEntry {};

struct TempSink {
  std::mutex lock;
  std::map<std::string, TempEntry> open;
};

}  // namespace velto
