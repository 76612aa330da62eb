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
    TrickleDevice(QByteArray text, unsigned seed) : bytes(std::move(text)), random(seed) {}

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

// A device that can seek and whose size() says more than it holds, as sysfs
// says 4096 for every file; or, with `shrinks`, says it until a seek goes to
// its end or past it and less from then on, as a file does that shrinks
// while it is read.
class OverstatedDevice : public QIODevice {
public:
    OverstatedDevice(QByteArray text, qint64 statedSize, bool shrinks)
        : bytes(std::move(text)), stated(statedSize), shrinksPastTheEnd(shrinks) {}

    qint64 size() const override { return shrunk ? bytes.size() : stated; }
    bool seek(qint64 place) override {
        if (place >= bytes.size()) {
            shrunk = shrunk || shrinksPastTheEnd;
        }
        if (place > bytes.size()) {
            return false;
        }
        position = place;
        return QIODevice::seek(place);
    }

protected:
    qint64 readData(char* into, qint64 most) override {
        const qint64 size = std::max<qint64>(std::min(most, bytes.size() - position), 0);
        std::copy(bytes.constData() + position, bytes.constData() + position + size, into);
        position += size;
        return size;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray bytes;
    qint64 position = 0;
    qint64 stated;
    bool shrinksPastTheEnd;
    bool shrunk = false;
};
