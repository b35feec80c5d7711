#include "core/stream_data.h"

#include "core/filters/filter.h"
#include "core/immediate.h"

namespace quorvel::core {

Result<Bytes> decoded_stream_data_with(ObjectSource& source, const Stream& stream) {
  auto last = filters::read_trailing_filter(source, stream.dict, true);
  if (!last) return fail(std::move(last.error()));
  if (*last) {
    const Name& n = **last;
    if (n == "DCT" || n == "DCTDecode" || n == "JPXDecode") return fail(err::UnsupportedFilter{n.str()});
  }
  return source.stream_data(stream);
}

Result<Bytes> content_stream_data_with(ObjectSource& source, const Stream& stream) {
  return decoded_stream_data_with(source, stream);
}

Result<Bytes> page_content_with(ObjectSource& source, const PageRec& page, std::vector<Error>* skipped) {
  const Object* contents = page.dict.get("Contents");
  if (!contents) return Bytes();
  auto resolved = source.resolve(*contents);
  if (!resolved) return fail(std::move(resolved.error()));
  if (const Stream* s = resolved->as_stream()) return content_stream_data_with(source, *s);
  const Array* parts = resolved->as_array();
  if (!parts) return Bytes();
  ByteVec out;
  bool first = true;
  std::vector<Error> failed;
  for (const Object& part : *parts) {
    auto p = source.resolve(part);
    if (!p) {
      failed.push_back(std::move(p.error()));
      continue;
    }
    const Stream* s = p->as_stream();
    if (!s) continue;
    auto data = content_stream_data_with(source, *s);
    if (!data) {
      failed.push_back(std::move(data.error()));
      continue;
    }
    if (!first) out.push_back('\n');
    first = false;
    out.insert(out.end(), data->data(), data->data() + data->size());
  }
  // Nothing readable: the page fails as a single bad stream does.
  if (first && !failed.empty()) return fail(std::move(failed.front()));
  if (skipped) {
    for (Error& e : failed) skipped->push_back(std::move(e));
  }
  return Bytes(std::move(out));
}

Result<Bytes> page_content(const PageRec& page, Document& doc, std::vector<Error>* skipped) {
  Immediate source(doc);
  return page_content_with(source, page, skipped);
}

}  // namespace quorvel::core
