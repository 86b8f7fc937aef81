#pragma once

// The Claude Code readers as the layers above see them: the recently active
// sessions of a store, the discovery walk over older ones, the desktop app's
// code sessions, and the small readers and record tests the catalog's repairs
// and re-judgements call.

#include "engine/readers/claude/desktop.h"
#include "engine/readers/claude/discovery.h"
#include "engine/readers/claude/metadata.h"
#include "engine/readers/claude/records.h"
#include "engine/readers/claude/session.h"
#include "engine/readers/claude/transcript.h"
