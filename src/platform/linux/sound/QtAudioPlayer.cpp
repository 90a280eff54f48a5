/*
 * Plays the first usable sound of a list and moves on when one fails. play() resets the state and
 * calls startNext(), which tries a source in memory on an audio sink first and otherwise uses a
 * media player. Their signals lead to started, finished or another startNext(), and to failed once
 * the list is used up. At most one of m_sink and m_player is set, and handlers compare their own
 * object with the member to ignore late signals. canPlay() stands apart: it probes a file with
 * objects of its own and leaves playback alone.
 */
#include "platform/linux/sound/QtAudioPlayer.h"

#include <QAudioDecoder>
#include <QAudioFormat>
#include <QAudioOutput>
#include <QAudioSink>
#include <QBuffer>
#include <QEventLoop>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <utility>

QtAudioPlayer::QtAudioPlayer(QObject *parent) : QObject(parent) {}

QtAudioPlayer::~QtAudioPlayer()
{
    release();
}

void QtAudioPlayer::play(const QList<SoundSource> &candidates, double volume)
{
    release();
    m_candidates = candidates;
    m_next = 0;
    m_volume = std::clamp(volume, 0.0, 1.0);
    startNext();
}

void QtAudioPlayer::stop()
{
    release();
    m_candidates.clear();
    m_next = 0;
}

// Each pointer is cleared before stop(), so a state change that stop() causes finds no current
// object. deleteLater() is needed because handlers call this from inside a signal of the very
// object being dropped. They keep their own copy of the id, since m_currentId is emptied here.
void QtAudioPlayer::release()
{
    if (m_sink) {
        QAudioSink *old = m_sink;
        m_sink = nullptr;
        old->disconnect(this);
        old->stop();
        old->deleteLater();
    }
    if (m_player) {
        QMediaPlayer *old = m_player;
        m_player = nullptr;
        old->disconnect(this);
        old->stop();
        old->deleteLater();
    }
    m_currentId.clear();
}

void QtAudioPlayer::startNext()
{
    while (m_next < m_candidates.size()) {
        // The index moves on before the attempt, so a later error continues with the next
        // candidate instead of this one.
        const SoundSource source = m_candidates.at(m_next++);
        if (!source.inMemory() && !QFileInfo(source.path).isFile())
            continue;

        // When the sink refuses the data, the same source still gets its chance on the media
        // player below.
        if (source.inMemory() && startPcm(source.data, source.id))
            return;
        auto *player = new QMediaPlayer(this);
        auto *output = new QAudioOutput(player);
        output->setVolume(float(m_volume));
        player->setAudioOutput(output);
        if (source.inMemory()) {
            auto *buffer = new QBuffer(player);
            buffer->setData(source.data);
            buffer->open(QIODevice::ReadOnly);
            // The name only tells the backend what kind of data the stream holds.
            player->setSourceDevice(buffer, QUrl(QStringLiteral("tone.wav")));
        } else {
            player->setSource(QUrl::fromLocalFile(source.path));
        }

        m_player = player;
        m_currentId = source.id;
        m_startedSent = false;
        const QString id = source.id;
        connect(player, &QMediaPlayer::errorOccurred, this, [this, player] {
            // An error and InvalidMedia can both report one failure; only the first may advance
            // the list.
            if (player != m_player)
                return;
            release();
            startNext();
        });
        connect(player, &QMediaPlayer::mediaStatusChanged, this,
                [this, player, id](QMediaPlayer::MediaStatus status) {
                    if (player != m_player)
                        return;
                    if (status == QMediaPlayer::InvalidMedia) {
                        release();
                        startNext();
                        return;
                    }
                    // The player says "playing" before it has read anything; a sound has started
                    // once its data flows.
                    if ((status == QMediaPlayer::BufferedMedia || status == QMediaPlayer::EndOfMedia)
                        && !m_startedSent) {
                        // A very short sound may reach EndOfMedia without BufferedMedia being
                        // seen; started still comes before finished.
                        m_startedSent = true;
                        emit started(id);
                    }
                    if (status == QMediaPlayer::EndOfMedia) {
                        release();
                        emit finished(id);
                    }
                });
        player->play();
        return;
    }
    // The list is emptied before failed() goes out, so a handler can call play() again from there.
    // An empty list ends here at once too.
    m_candidates.clear();
    m_next = 0;
    emit failed();
}

namespace {

// The casts to uchar keep bytes from 0x80 up from being sign-extended. The bytes 44 AC 00 00 give
// 0x44 + 0xAC * 256 = 44100.
quint32 le32(const char *p)
{
    return quint32(uchar(p[0])) | quint32(uchar(p[1])) << 8 | quint32(uchar(p[2])) << 16 | quint32(uchar(p[3])) << 24;
}
quint16 le16(const char *p) { return quint16(uchar(p[0]) | uchar(p[1]) << 8); }

// The format and the samples of a 16-bit PCM WAV; nothing for anything else.
std::optional<std::pair<QAudioFormat, QByteArray>> pcmWav(const QByteArray &wav)
{
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE")
        return std::nullopt;
    QAudioFormat format;
    bool haveFormat = false;
    // Walks the chunks: four bytes of id, four of size, then the body. With a 16-byte fmt chunk at
    // 12, its body starts at 20, the next chunk at 36 and, if that is data, the samples at 44. A
    // data chunk ahead of fmt is passed over, as its format is not known yet.
    for (qsizetype at = 12; at + 8 <= wav.size();) {
        const QByteArray id = wav.mid(at, 4);
        const quint32 size = le32(wav.constData() + at + 4);
        const qsizetype body = at + 8;
        // A chunk that claims more bytes than are left would yield a cut-off sound, so the file is
        // refused.
        if (size > quint32(wav.size() - body))
            return std::nullopt;
        if (id == "fmt " && size >= 16) {
            const char *f = wav.constData() + body;
            if (le16(f) != 1 || le16(f + 14) != 16 || le16(f + 2) == 0)
                return std::nullopt; // only plain 16-bit PCM
            format.setChannelCount(le16(f + 2));
            format.setSampleRate(int(le32(f + 4)));
            format.setSampleFormat(QAudioFormat::Int16);
            haveFormat = true;
        } else if (id == "data" && haveFormat) {
            return std::make_pair(format, wav.mid(body, qsizetype(size)));
        }
        // Chunks are padded to an even length: a size of 5 advances by 6.
        at = body + qsizetype(size) + (size & 1);
    }
    return std::nullopt;
}

} // namespace

bool QtAudioPlayer::startPcm(const QByteArray &wav, const QString &id)
{
    const auto pcm = pcmWav(wav);
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (!pcm || device.isNull() || !device.isFormatSupported(pcm->first))
        return false;
    auto *sink = new QAudioSink(device, pcm->first, this);
    sink->setVolume(float(m_volume));
    auto *buffer = new QBuffer(sink);
    buffer->setData(pcm->second);
    buffer->open(QIODevice::ReadOnly);
    m_sink = sink;
    m_currentId = id;
    m_startedSent = false;
    connect(sink, &QAudioSink::stateChanged, this, [this, sink, id](QAudio::State state) {
        if (sink != m_sink)
            return;
        if (state == QAudio::ActiveState && !m_startedSent) {
            m_startedSent = true;
            emit started(id);
        } else if (state == QAudio::IdleState) {
            // Every sample is out: the sound has played to its end.
            release();
            emit finished(id);
        } else if (state == QAudio::StoppedState && sink->error() != QAudio::NoError) {
            release();
            startNext();
        }
    });
    sink->start(buffer);
    // An error reported through stateChanged has already made the handler above move on, so m_sink
    // differs and true keeps startNext() from trying this source again. If no signal came, the
    // sink is dropped here and false sends the source to the media player.
    if (sink->error() != QAudio::NoError && m_sink == sink) {
        release();
        return false;
    }
    return true;
}

bool QtAudioPlayer::canPlay(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return false;
    // The decoder answers quickly for the common formats; a file it turns down may still be one
    // the player handles (the decoder hands over only sample formats Qt knows, so big-endian
    // AIFF, for one, needs the player's converting pipeline). The player has the last word.
    return decoderAccepts(path) || playerAccepts(path);
}

// One decoded buffer is proof enough; an error, an end without a buffer or the timeout means no.
bool QtAudioPlayer::decoderAccepts(const QString &path)
{
    QAudioDecoder decoder;
    QEventLoop loop;
    bool decoded = false;
    connect(&decoder, &QAudioDecoder::bufferReady, &loop, [&] {
        decoded = true;
        loop.quit();
    });
    connect(&decoder, qOverload<QAudioDecoder::Error>(&QAudioDecoder::error), &loop, &QEventLoop::quit);
    connect(&decoder, &QAudioDecoder::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kProbeTimeoutMs, &loop, &QEventLoop::quit);

    decoder.setSource(QUrl::fromLocalFile(path));
    decoder.start();
    // The decoder reports through the event loop; user input waits until it has answered.
    if (!decoded && decoder.error() == QAudioDecoder::NoError)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    decoder.stop();
    return decoded;
}

bool QtAudioPlayer::playerAccepts(const QString &path)
{
    // Loaded without an output, so nothing is heard.
    QMediaPlayer player;
    QEventLoop loop;
    bool loaded = false;
    // The player may tell that it has loaded a file a moment before it tells that the file has
    // sound (more so on a busy machine): a loaded file without sound gets a short while more.
    QTimer soundLate;
    soundLate.setSingleShot(true);
    connect(&soundLate, &QTimer::timeout, &loop, &QEventLoop::quit);
    auto settle = [&](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) {
            loaded = player.hasAudio();
            if (loaded)
                loop.quit();
            else if (!soundLate.isActive())
                soundLate.start(kSoundLateMs);
        } else if (status == QMediaPlayer::InvalidMedia) {
            loop.quit();
        }
    };
    connect(&player, &QMediaPlayer::mediaStatusChanged, &loop, settle);
    connect(&player, &QMediaPlayer::hasAudioChanged, &loop, [&](bool sound) {
        if (sound && soundLate.isActive()) {
            loaded = true;
            loop.quit();
        }
    });
    connect(&player, &QMediaPlayer::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(kProbeTimeoutMs, &loop, &QEventLoop::quit);

    player.setSource(QUrl::fromLocalFile(path));
    // The status may be reached inside setSource(), and quit() has no effect on a loop that is not
    // running yet. So the state is read directly, and the loop is entered only while the answer is
    // open.
    const QMediaPlayer::MediaStatus now = player.mediaStatus();
    if (now == QMediaPlayer::LoadedMedia || now == QMediaPlayer::BufferedMedia)
        settle(now);
    if (!loaded && now != QMediaPlayer::InvalidMedia && player.error() == QMediaPlayer::NoError)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return loaded;
}
