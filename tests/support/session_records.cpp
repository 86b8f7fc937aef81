/*
 * Helpers that pick ids or a single record out of a list by linear search.
 */
#include "engine/foundations/session_record.h"

#include "tests/support/session_records.h"

#include <gtest/gtest.h>

namespace vorna::testing {

std::vector<std::string> ids_of(std::vector<scanner::SessionRecord> const& records)
{
    std::vector<std::string> ids;
    for (auto const& record : records)
        ids.push_back(record.id);
    return ids;
}

scanner::SessionRecord const& by_id(std::vector<scanner::SessionRecord> const& records, std::string const& id)
{
    for (auto const& record : records)
        if (record.id == id)
            return record;
    // Static, so the returned reference outlives the call. ADD_FAILURE marks the test failed
    // without stopping it, so something valid must still be returned.
    static scanner::SessionRecord const none = scanner::new_session_record("none", "none");
    ADD_FAILURE() << "no record " << id;
    return none;
}

} // namespace vorna::testing
