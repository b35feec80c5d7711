/*
 * Builds the parts of a split one at a time, from input collected in chunks. The Python object
 * holds a shared SplitState: push appends to its input, the first build parses that and plans the
 * page runs, and each build leaves one part or one error in a single slot. next_part builds and
 * empties the slot in one go, while build works on another thread and leaves the slot for take. A
 * mutex guards the state once it is in use, and the input is closed as soon as the first build
 * begins.
 */
#include "py/write/part_builder.h"

#include <nanobind/stl/string.h>

#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/document.h"
#include "py/aio/bridge.h"
#include "py/errors.h"
#include "py/module.h"
#include "py/write/args.h"
#include "py/write/module.h"
#include "write/operations.h"

namespace nb = nanobind;
using namespace nb::literals;
namespace qw = quorvel::write;

namespace quorvel::py::write {
namespace {

constexpr qw::WriteOptions kOptions{true, true, true, 1, 7};

// What waits in the slot: a part, or the exception to raise when it is
// handed out (kept as text, since the build step runs without the lock).
struct Slot {
  // At most one of part and error is set, and neither means empty. The two flags below only
  // qualify an error.
  std::optional<core::ByteVec> part;
  std::optional<std::string> error;
  bool panic = false;
  bool out_of_memory = false;
  bool empty() const { return !part && !error; }
};

// Held through a shared_ptr, so that a build on a worker thread can finish even if the Python
// object is dropped meanwhile.
struct SplitState {
  enum class Phase { Input, Splitting, Done };

  std::mutex mutex;
  Slot slot;
  Phase phase = Phase::Input;
  core::ByteVec input;
  std::string password;
  // Kept from the first build so that later parts start from a clone of it and the input need not
  // be parsed again.
  std::optional<core::DocumentSeed> seed;
  std::vector<qw::PageRun> runs;
  // The page tree, walked once for every part.
  std::shared_ptr<const qw::RefSet> tree;
  size_t next_run = 0;
  int64_t every = 1;

  void fail(std::string text, bool is_panic = false) {
    slot.error = std::move(text);
    slot.panic = is_panic;
    phase = Phase::Done;
  }

  // Under the mutex, without the interpreter lock.
  void build() {
    // A result not yet taken blocks further building: two builds in a row leave the first part
    // waiting and do not skip to the second.
    if (!slot.empty()) return;
    Phase was = phase;
    // Set to Done in advance, so that each early return and each exception ends the split. Only a
    // part that was built puts the phase back to Splitting.
    phase = Phase::Done;
    try {
      if (was == Phase::Input) {
        auto doc = core::Document::load_with_password(core::Bytes(std::move(input)), password);
        input = {};
        password.clear();
        if (!doc) return fail(doc.error().display());
        auto r = qw::split_runs(*doc, static_cast<uint64_t>(every));
        if (!r) return fail(r.error().display());
        runs = std::move(*r);
        tree = qw::page_tree_refs(*doc);
        seed = doc->seed();
        // Lets the first call go on into the next branch, so that it both plans the split and
        // builds a part.
        was = Phase::Splitting;
      }
      if (was == Phase::Splitting) {
        // With three runs the fourth call arrives here with next_run at 3 and leaves the slot
        // empty and the phase Done, which the caller sees as None.
        if (next_run == runs.size()) return;
        qw::PageRun run = runs[next_run++];
        core::Document doc = core::Document::from_seed(seed->clone());
        auto part = qw::split_part(doc, run.start, run.end, kOptions, tree);
        if (!part) return fail(part.error().display());
        slot.part = std::move(*part);
        phase = Phase::Splitting;
      }
    } catch (const std::bad_alloc&) {
      // This handler must stand before the general one, since bad_alloc is itself a
      // std::exception.
      fail("out of memory");
      slot.out_of_memory = true;
    } catch (const std::exception&) {
      fail("building a split part panicked", true);
    }
  }

  // Emptying the slot makes a failure surface once: the phase is then Done, so later builds add
  // nothing.
  Slot hand_out() { return std::exchange(slot, Slot{}); }
};

// Needs the interpreter lock, as it creates Python objects. Running out of memory is tested first
// and raised as bad_alloc, without the stored text.
nb::object to_python(Slot s) {
  if (s.error) {
    if (s.out_of_memory) throw std::bad_alloc();
    if (s.panic) throw DeferredPanic(*s.error);
    throw DeferredPdfError(*s.error);
  }
  if (s.part) return nb::bytes(reinterpret_cast<const char*>(s.part->data()), s.part->size());
  return nb::none();
}

struct PyPartBuilder {
  std::shared_ptr<SplitState> state = std::make_shared<SplitState>();
};

}  // namespace

void register_part_builder(nb::module_& m) {
  auto cls = nb::class_<PyPartBuilder>(
      m, "PartBuilder",
      "PartBuilder(every, *, password=...)\n--\n\n"
      "Builds the parts of a split, `every` pages each, one at a time from input pushed in chunks: push\n"
      "the whole file, then take parts with next_part(), or await build() and then call take(). A built\n"
      "part waits until it is taken, so a cancelled await loses nothing.");
  cls.def(
      "__init__",
      [](PyPartBuilder* self, nb::handle every, nb::handle password) {
        // Both arguments are checked before the object is constructed in the storage given as
        // self, so a refused call leaves nothing to destroy.
        int64_t n = int64_arg(every, "every");
        std::string pw = text_arg(password, "password");
        if (n < 1) {
          std::string msg = "every must be at least 1 page per part, got " + std::to_string(n);
          throw nb::value_error(msg.c_str());
        }
        auto* b = new (self) PyPartBuilder();
        b->state->every = n;
        b->state->password = std::move(pw);
      },
      "every"_a.none(), nb::kw_only(), "password"_a.none() = "");
  cls.def(
      "push",
      [](PyPartBuilder& b, nb::handle chunk) {
        // Converted before the mutex is taken, so no Python object is examined while it is held.
        core::ByteVec bytes = bytes_arg(chunk, "chunk");
        std::lock_guard lock(b.state->mutex);
        if (b.state->phase != SplitState::Phase::Input) {
          throw nb::builtin_exception(nb::exception_type::runtime_error,
                                      "cannot add input after the first part has been built");
        }
        auto& in = b.state->input;
        if (in.empty()) {
          in = std::move(bytes);
        } else {
          in.insert(in.end(), bytes.begin(), bytes.end());
        }
      },
      "chunk"_a.none(),
      "push($self, chunk)\n--\n\nAppends a chunk (bytes-like) of the input; only before the first part is built.");
  cls.def(
      "next_part",
      [](PyPartBuilder& b) {
        // Its own reference keeps the state alive while other Python threads may run.
        std::shared_ptr<SplitState> state = b.state;
        Slot s;
        {
          // The order of these two matters: locals are destroyed in reverse, so the mutex is let
          // go before the interpreter lock is taken back. The other way round, this thread could
          // wait for the interpreter lock while a thread in push holds it and waits for the mutex.
          ReleasedLock release;
          std::lock_guard lock(state->mutex);
          state->build();
          s = state->hand_out();
        }
        return to_python(std::move(s));
      },
      "next_part($self)\n--\n\n"
      "Builds the next part and returns it as bytes, or None once every part is out. A failure is raised\n"
      "once; every later call returns None.");
  cls.def(
      "build",
      [](PyPartBuilder& b) {
        std::shared_ptr<SplitState> state = b.state;
        // The lambda captures the shared state by value, not the builder, and looks at the stop
        // flag only before building. The empty Deliver carries no part; that stays in the slot.
        return spawn_future([state](const aio::StopFlag& stop) -> Deliver {
          if (stop.stop_requested()) return {};
          std::lock_guard lock(state->mutex);
          state->build();
          return {};
        });
      },
      "build($self)\n--\n\n"
      "An awaitable of the running event loop that builds the next part on a worker thread and resolves\n"
      "to None; take() then hands the part out. Cancelled before it starts, nothing is built; once\n"
      "started, the part is built and waits for take().");
  cls.def(
      "take",
      [](PyPartBuilder& b) {
        // Never builds: without a finished build the slot is empty and the result is None.
        Slot s;
        {
          std::lock_guard lock(b.state->mutex);
          s = b.state->hand_out();
        }
        return to_python(std::move(s));
      },
      "take($self)\n--\n\nThe part waiting after an awaited build() as bytes, or None.");
  cls.attr("__module__") = kModuleName;
}

}  // namespace quorvel::py::write
