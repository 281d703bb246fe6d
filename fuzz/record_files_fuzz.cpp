// The record files beside kvnet.con that a crash, a full disk or a hand may damage: the kept
// tasks ("kvnet.tasks") and the temporary files ("kvnet.part"), and the resume packets' data
// read from a peer. Besides not crashing: every task read back is written and read again the
// same; every temporary file the record names is an absolute path of the temporary form (so a
// damaged record never names another file to delete), and survives a write and a read; the
// resume packets' offsets are never negative and read back as written.
#include <string>

#include "FuzzChunks.h"
#include "core/TaskStore.h"
#include "protocol/ForAll.h"
#include "protocol/PeersExtensions.h"
#include "protocol/PeersParts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kvfuzz::Check;
    const std::string_view text = kvfuzz::AsText(data, size);

    std::string problem;
    if (const auto tasks = kv::TaskStore::Parse(text, &problem)) {
        const auto again = kv::TaskStore::Parse(kv::TaskStore::Text(*tasks), &problem);
        Check(again && *again == *tasks, "kept tasks survive a write and a read");
        Check(problem.empty(), "written tasks read back without a problem");
        for (const kv::StoredTask& t : *tasks)
            Check(!t.peer.empty() && !t.path.empty() && !t.name.empty(), "a task has its names");
    }

    const auto entries = kv::ParseTempRecord(text);
    for (const kv::TempEntry& e : entries) {
        Check(!e.path.empty() && e.path.front() == '/', "a recorded file is absolute");
        Check(kv::IsTemporaryName(e.path.substr(e.path.rfind('/') + 1)),
              "a recorded file has the temporary form");
    }
    Check(kv::ParseTempRecord(kv::TempRecordText(entries)) == entries,
          "the record survives a write and a read");

    for (const auto& part : {kv::ext::ParsePart(text)})
        if (part) {
            Check(part->offset >= 0, "an offered part is not negative");
            Check(kv::ext::ParsePart(kv::ext::PartData(*part)) == part, "a part reads back");
        }
    if (const auto from = kv::ext::ParseFrom(text)) {
        Check(*from >= 0, "a starting offset is not negative");
        Check(kv::ext::ParseFrom(kv::ext::FromData(*from)) == from, "an offset reads back");
    }
    if (const auto request = kv::ext::ParseResumeDownload(text)) {
        Check(request->part.offset >= 0, "a resumed download's offset is not negative");
        const auto again = kv::ext::ParseResumeDownload(kv::ext::ResumeDownloadData(*request));
        Check(again && again->path == request->path && again->part == request->part,
              "a resumed download's request reads back");
    }
    return 0;
}
