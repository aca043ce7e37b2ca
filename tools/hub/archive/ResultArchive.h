#pragma once

#include "ArchiveRecord.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace hubarchive {

// The archive of runs: an SQLite file (the default) or a PostgreSQL database named by a
// "postgresql://user[:password]@host[:port]/database[?option=value...]" URL. All of its SQL is in
// ResultArchive.cpp; the schema is versioned in the table schema_version, and open() applies
// the migrations the database has not seen yet.
//
// Thread: one thread at a time, the one that opened it (Qt SQL connections are per thread).
class ResultArchive
{
public:
    static constexpr int kSchemaVersion = 1;

    explicit ResultArchive(std::string location);
    ~ResultArchive();
    ResultArchive(const ResultArchive&) = delete;
    ResultArchive& operator=(const ResultArchive&) = delete;

    const std::string& location() const { return m_location; }
    // The location without a password, for messages.
    std::string displayName() const;

    // Connects (again, after a failure) and migrates. The error names the database and why.
    bool open(std::string& error);
    bool isOpen() const { return m_open; }

    // Writes the run in one transaction: it is in the archive whole or not at all. A run that is
    // already there (same key) is left as it is and counts as written.
    bool write(const RunRecord& run, std::string& error);

    struct Filter
    {
        std::int64_t fromNs = std::numeric_limits<std::int64_t>::min();
        std::int64_t toNs = std::numeric_limits<std::int64_t>::max(); // exclusive
        std::string endpoint; // device id or name; empty: every endpoint
        std::optional<int> scenarioId;
    };

    // One second of one flow, with what a reader needs to place it.
    struct SecondRecord
    {
        std::int64_t runId = 0, runStartNs = 0;
        std::string test, hubHost, deviceId, endpointName, kind;
        int scenarioId = 0;
        std::int64_t flowId = 0;
        SecondRow second;
    };

    // Every flow-second of the runs that match, in the order of run start, endpoint, flow and
    // second; stops early and fails when `row` returns false.
    bool forEachSecond(const Filter& filter, const std::function<bool(const SecondRecord&)>& row,
                       std::string& error);

private:
    bool migrate(std::string& error);

    std::string m_location;
    std::string m_connection; // Qt's name of this object's connection
    bool m_postgres = false;
    bool m_open = false;
};

} // namespace hubarchive
