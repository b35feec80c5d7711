// The element stream of an asynchronous document: its physical structure
// (header, objects in file order, sections, trailer, startxref, %%EOF), then
// page by page its logical structure (page, fonts, images, annotations and,
// on request, content operations). The work queue is built from what the
// open kept in memory; each item is produced when it is asked for.
#pragma once

#include <deque>
#include <optional>
#include <stop_token>
#include <variant>

#include "aio/document/state.h"
#include "core/elements.h"

namespace quorvel::aio {

class ElementStream {
 public:
  ElementStream(AsyncDocument doc, const core::ElementOptions& options);

  // The next element or error, reading as needed; none at the end. A stop
  // mid-item gives the cancelled error and leaves the item queued, so the
  // next call makes it again and nothing is lost.
  std::optional<Result<core::Element>> next(std::stop_token stop = {});
  // The next item only when it needs no byte that is neither in memory nor
  // cached; none means "not ready" (the work stays queued) or the end.
  std::optional<Result<core::Element>> try_next_now();
  bool done() const { return ready_.empty() && work_.empty(); }

 private:
  struct Header {};
  struct InFileObject {
    uint32_t num;
    uint16_t gen;
    uint64_t offset;
  };
  struct StreamMember {
    uint32_t stream, index, num;
  };
  struct Section {
    size_t index;
  };
  struct Trailer {};
  struct StartXref {};
  struct Eof {};
  struct PageItem {
    size_t index;
  };
  struct PageResources {
    size_t index;
  };
  struct PageContent {
    size_t index;
  };
  using WorkItem = std::variant<Header, InFileObject, StreamMember, Section, Trailer, StartXref, Eof, PageItem,
                                PageResources, PageContent>;

  // One work item's items; blocked, when set, refuses reads of bytes not
  // yet at hand and is raised when it did.
  struct Producer {
    const AsyncDocument& doc;
    std::stop_token stop;
    bool* blocked;
    std::vector<Result<core::Element>> out;

    void run(const WorkItem& item);
    void physical_object(const InFileObject& o);
    void stream_member(const StreamMember& m);
    void resources(size_t index);
    void content(size_t index);
  };

  AsyncDocument doc_;
  std::deque<WorkItem> work_;
  std::deque<Result<core::Element>> ready_;
};

// One refill of an element walk: the next outcome, waited for, then those
// ready at once without a read, up to `limit` in all. `end` is set when the
// stream has no more; a stopped wait gives no outcome and no end.
struct ElementBatch {
  std::vector<Result<core::Element>> outcomes;
  bool end = false;
  bool cancelled = false;
};
ElementBatch next_batch(ElementStream& stream, std::stop_token stop, size_t limit = 256);

}  // namespace quorvel::aio
