// An executor over an in-memory source and a 100 x 100 white canvas whose
// page matrix flips y, for tests that watch the graphics state or the caches.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/content.h"
#include "core/mem_source.h"
#include "render/executor/executor.h"

namespace quorvel::test {

inline render::executor::SharedOps ops_of(const std::string& text) {
  auto parsed = core::parse_content(core::as_bytes(text));
  if (!parsed) throw std::runtime_error("content does not parse");
  return std::make_shared<const std::vector<core::Op>>(std::move(*parsed));
}

struct Harness {
  static constexpr core::Matrix kFlip{1, 0, 0, -1, 0, 100};

  MemSource source;
  std::unique_ptr<render::executor::Executor> ex;

  Harness() {
    render::executor::ExecutorInit init;
    init.source = &source;
    init.canvas = render::Pixmap(100, 100, 0xFF);
    ex = std::make_unique<render::executor::Executor>(std::move(init));
  }

  render::executor::Frame frame(const std::string& content, render::executor::GState gs = render::executor::GState::initial(kFlip)) {
    return render::executor::Executor::fresh_frame(ops_of(content), {}, std::move(gs), {}, 0);
  }
  void run(const std::string& content) { ex->run(frame(content)); }
  // Every operation of `content` on `f`, one step at a time.
  void steps(render::executor::Frame& f, const std::string& content) {
    const render::executor::SharedOps ops = ops_of(content);
    for (const core::Op& op : *ops) ex->step(op, f);
  }
  const render::Pixmap& canvas() const { return ex->canvas(); }
};

}  // namespace quorvel::test
