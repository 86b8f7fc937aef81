#pragma once

// The other agents of the synthetic home, beside its Claude Code sessions:
// Codex threads (state_5.sqlite and rollouts), OpenCode sessions
// (opencode.db) and Antigravity conversations (the app's summaries database
// with its annotations, transcripts and conversation files), shaped like what
// those programs write. Their folders are those of the Claude sessions, so
// sessions of several agents share projects. Like the Claude part, the stores
// are built once under a folder and reused while their description stays the
// same; the freshest rows of each database stay in its "-wal" file, as they
// do while the programs run.

#include <cstdint>
#include <string>

namespace vorna::bench {

struct OtherAgentsShape {
    int codex_threads = 1000;
    int codex_subagents = 24; // of the threads, spawned by fresh ones
    int opencode_sessions = 300;
    int opencode_subagents = 30; // of the sessions
    int antigravity_conversations = 100;
    int antigravity_subagents = 8; // of the conversations
    int projects = 50;     // shared with the Claude sessions' project-NN folders
    int own_projects = 4;  // folders only the other agents use
    int modified_today = 30;      // per agent family, scaled down for the small ones
    int modified_this_week = 100; // within the last seven days
    double now = 1'798'261'302.0;
};

struct OtherAgentsHome {
    std::string home;
    std::string codex_state_db;
    std::string fresh_rollout;   // a top-level thread's rollout touched in the last hour
    std::string fresh_thread_id; // its thread
    int codex_threads = 0;
    int opencode_sessions = 0;
    int antigravity_conversations = 0;
    std::uint64_t bytes_written = 0;
    bool reused = false;
};

// Builds (or reuses) the other agents' stores in folder's home, beside the
// Claude home that build_claude_home keeps there. Stores set aside by
// set_other_agents_aside are put back first.
OtherAgentsHome build_other_agents_home(std::string const& folder, OtherAgentsShape const& shape);

// Appends one finished turn to a thread's rollout and moves its
// updated_at_ms (and updated_at) on to at, leaving the change in the WAL.
void grow_rollout(OtherAgentsHome const& home, double at);

// Moves the other agents' stores out of folder's home (for runs over the
// Claude sessions alone), and back again.
void set_other_agents_aside(std::string const& folder);
void put_other_agents_back(std::string const& folder);

} // namespace vorna::bench
