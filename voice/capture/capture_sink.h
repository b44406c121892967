// Where the audio source pushes its samples: one caller-owned buffer, filled
// from the start. Writes go on being accepted once it is full (a source that
// sees a short write stops delivering and changes state), but nothing lands
// past its end.
#pragma once

#include <QIODevice>
#include <cstddef>
#include <functional>
#include <mutex>

namespace voice {

class CaptureSink : public QIODevice {
  public:
    explicit CaptureSink(QObject* parent = nullptr);

    // Starts filling data[0..size) from its beginning. onFull runs once, on the
    // writing thread and outside the sink's lock, when the last byte arrives.
    void Bind(std::byte* data, std::size_t size, std::function<void()> onFull);
    // No byte is written into the buffer after this returns.
    void Unbind();

    // The bytes written into the buffer since Bind (never more than its size).
    std::size_t Received() const;

  protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

  private:
    mutable std::mutex mutex_;
    std::byte* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t received_ = 0;
    std::function<void()> onFull_;
};

} // namespace voice
