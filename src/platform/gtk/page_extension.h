#pragma once

// What the application and its page extension (web_extension/, loaded into
// the web process) say to each other: one request, answered with a
// boolean that says whether the page's scripts were collected.

namespace vorna::platform::gtk {

inline constexpr char kCollectGarbageMessage[] = "dev.dadorvorna.vorna.collect-garbage";

} // namespace vorna::platform::gtk
