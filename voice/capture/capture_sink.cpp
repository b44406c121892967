/*
 * Copies the bytes the audio source pushes into one caller-bound buffer under a mutex and counts
 * them. When the buffer fills, it hands out the onFull callback once and runs it after the lock is
 * released. Bind resets the count, and Unbind stops further copies.
 */
#include "voice/capture/capture_sink.h"

#include <algorithm>
#include <cstring>

namespace voice {

CaptureSink::CaptureSink(QObject* parent) : QIODevice(parent) {
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

void CaptureSink::Bind(std::byte* data, std::size_t size, std::function<void()> onFull) {
    std::lock_guard lock(mutex_);
    data_ = data;
    // A null buffer gets size 0, so writeData copies nothing into it.
    size_ = data == nullptr ? 0 : size;
    received_ = 0;
    onFull_ = std::move(onFull);
}

void CaptureSink::Unbind() {
    std::lock_guard lock(mutex_);
    data_ = nullptr;
    onFull_ = nullptr;
}

std::size_t CaptureSink::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

qint64 CaptureSink::readData(char* /*data*/, qint64 /*maxSize*/) {
    return -1;
}

qint64 CaptureSink::writeData(const char* data, qint64 size) {
    if (size <= 0) {
        return 0;
    }
    std::function<void()> full;
    {
        std::lock_guard lock(mutex_);
        if (data_ != nullptr && received_ < size_) {
            // With size_ 1000 and received_ 900, a write of 300 takes 100 and fills the buffer.
            const std::size_t taken = std::min(static_cast<std::size_t>(size), size_ - received_);
            std::memcpy(data_ + received_, data, taken);
            received_ += taken;
            if (received_ == size_) {
                // Reported once: the buffer is the device's no longer.
                full = std::move(onFull_);
                onFull_ = nullptr;
                data_ = nullptr;
            }
        }
    }
    if (full) {
        full();
    }
    // Always reports the whole write as taken, even bytes that were dropped.
    return size;
}

} // namespace voice
