#include "components/component.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/html.h"

namespace components {

/// The process's spare render buffers: a short free list under a mutex. Every
/// page request runs on a thread of its own, so a per-thread cache would hand
/// each buffer out once and never again; a shared list is reused by all.
class BufferPool {
 public:
  static BufferPool& instance() {
    // Never destroyed: detached tasks may still render while the process ends.
    static BufferPool* pool = new BufferPool;
    return *pool;
  }

  std::unique_ptr<RenderBuffer> take(core::Writer& destination) {
    std::unique_ptr<RenderBuffer> buffer;
    {
      std::lock_guard lock(mu_);
      if (!spare_.empty()) {
        buffer = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    if (!buffer) buffer.reset(new RenderBuffer);
    buffer->destination_ = &destination;
    return buffer;
  }

  void giveBack(std::unique_ptr<RenderBuffer> buffer) {
    buffer->destination_ = nullptr;
    buffer->used_ = 0;
    std::lock_guard lock(mu_);
    if (spare_.size() < maxSpare) spare_.push_back(std::move(buffer));
  }

 private:
  // More buffers than this are only needed under a burst of parallel
  // requests; the extra ones are freed rather than kept for good.
  static constexpr size_t maxSpare = 16;

  BufferPool() { spare_.reserve(maxSpare); }

  std::mutex mu_;
  std::vector<std::unique_ptr<RenderBuffer>> spare_;
};

namespace {

/// A pooled buffer pointed at a destination for one outermost render; goes
/// back to the pool on every way out. An exception from a component drops the
/// buffered output: the response is answered as a failure anyway.
class BufferLease {
 public:
  explicit BufferLease(core::Writer& destination)
      : buffer_(BufferPool::instance().take(destination)) {}
  ~BufferLease() { BufferPool::instance().giveBack(std::move(buffer_)); }
  BufferLease(const BufferLease&) = delete;
  BufferLease& operator=(const BufferLease&) = delete;

  RenderBuffer& operator*() const { return *buffer_; }

 private:
  std::unique_ptr<RenderBuffer> buffer_;
};

}  // namespace

core::Status Component::render(std::stop_token stop, core::Writer& out) const {
  if (stop.stop_requested()) return std::unexpected(core::cancelled());
  if (auto* shared = dynamic_cast<RenderBuffer*>(&out)) return body_(*shared);

  BufferLease buffer(out);
  core::Status written = body_(*buffer);
  core::Status flushed = (*buffer).flush();
  return written ? flushed : written;
}

RenderBuffer::RenderBuffer() = default;

core::Status RenderBuffer::write(std::string_view bytes) {
  while (bytes.size() > capacity - used_) {
    // Nothing buffered and more than fits: skip the copy.
    if (used_ == 0) return destination_->write(bytes);
    size_t room = capacity - used_;
    std::memcpy(data_ + used_, bytes.data(), room);
    used_ = capacity;
    bytes.remove_prefix(room);
    if (auto flushed = flush(); !flushed) return flushed;
  }
  if (!bytes.empty()) std::memcpy(data_ + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

core::Status RenderBuffer::writeEscaped(std::string_view text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view replacement = core::htmlEscapeOf(text[i]);
    if (replacement.empty()) continue;
    if (auto written = write(text.substr(start, i - start)); !written) return written;
    if (auto written = write(replacement); !written) return written;
    start = i + 1;
  }
  return write(text.substr(start));
}

core::Status RenderBuffer::flush() {
  if (used_ == 0) return {};
  // What a failed write did not deliver is dropped: the render stops there.
  std::string_view pending(data_, used_);
  used_ = 0;
  return destination_->write(pending);
}

}  // namespace components
