// Test devices that read like a pipe, fail, or trickle bytes one at a time.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <algorithm>
#include <random>

// A device that can only be read in order, like a pipe, and hands its bytes
// out a few at a time, as a pipe does when its writer is slow.
class TrickleDevice : public QIODevice {
public:
    TrickleDevice(QByteArray bytes, unsigned seed) : bytes(std::move(bytes)), random(seed) {}

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        return bytes.size() - position + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* into, qint64 most) override {
        const qint64 size =
            std::min({most, qint64(bytes.size() - position), qint64(1 + random() % 200)});
        std::copy(bytes.constData() + position, bytes.constData() + position + size, into);
        position += static_cast<int>(size);
        return size;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray bytes;
    int position = 0;
    std::mt19937 random;
};
