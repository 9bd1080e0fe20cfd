// The once-a-day usage ping, sent only when "velto.config.json" names an address.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace velto {

struct CounterState {
  std::string install_id;
  std::uint64_t last_ping = 0;
};

// {"install_id":...,"last_ping":...} as compact JSON.
std::string counter_state_to_json(const CounterState& state);

// One run of the counter for the data folder `data_folder`: reads the
// configuration and "counter.json", pings at most once, and rewrites
// "counter.json". Silent on every failure.
void counter_ping(const std::filesystem::path& data_folder);

// Starts counter_ping on a detached thread of its own.
void start_usage_counter(const std::filesystem::path& data_folder);

}  // namespace velto
