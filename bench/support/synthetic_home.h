#pragma once

// A synthetic home full of Claude Code sessions, shaped like what Claude Code
// writes, for the benchmarks. Building it takes a while, so a home built once
// under a folder is reused while its description stays the same.

#include "engine/foundations/stores.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorna::bench {

struct ClaudeHomeShape {
    int sessions = 2000;
    int projects = 50;
    std::uint64_t smallest_transcript = 20 * 1024;
    std::uint64_t largest_transcript = 50ull * 1024 * 1024;
    std::uint64_t total_bytes = 1024ull * 1024 * 1024;
    int modified_today = 40;     // touched in the hour before `now`
    int modified_this_week = 160; // within the last seven days
    int desktop_sessions = 100;  // desktop app code-session files beside them
    int live_sessions = 8;       // pid files (their pids are given by the bench)
    double now = 1'798'261'302.0;
};

struct ClaudeHome {
    std::string home;
    std::vector<std::string> transcripts;
    std::vector<std::int64_t> live_pids;
    std::uint64_t bytes_written = 0;
    bool reused = false;
};

// Builds (or reuses) the home below folder.
ClaudeHome build_claude_home(std::string const& folder, ClaudeHomeShape const& shape);

// A home of many small Claude Code transcripts, all changed within the
// scan's look-back (the three weeks before now), none today unless asked,
// spread over a number of project folders.
struct RecentTranscriptsShape {
    int transcripts = 100'000;
    int projects = 100;
    int today = 0; // how many of them changed in the hour before now
    double now = 1'798'261'302.0;
};

// Builds (or reuses) that home below folder; gives the home and its
// transcripts as ClaudeHome does.
ClaudeHome build_recent_transcripts_home(std::string const& folder, RecentTranscriptsShape const& shape);

// Settings for scans of one bench home at a fixed time, no other agents'
// homes, and a catalog in `data`, which starts empty.
scanner::ScanSettings fresh_scan_settings(std::string const& home, double now, std::string const& data);

// "2026-12-26T05:04:29.500Z": a time in seconds as the agents write it.
std::string iso_time(double t);

// Appends one prompt and reply to a transcript, as a session that goes on.
void grow_transcript(std::string const& path, double at);

} // namespace vorna::bench
