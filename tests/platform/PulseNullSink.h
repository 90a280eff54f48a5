#pragma once

// A private PulseAudio server with one null sink "vout", for tests that play real sound and
// record it back from "vout.monitor". Started and ended by process id; lives in a temporary
// runtime folder that the process's XDG_RUNTIME_DIR points at.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class PulseNullSink {
public:
    PulseNullSink();
    ~PulseNullSink();

    bool start(QString *why);
    void stop();

    // Records the sink's output until stopRecording; raw signed 16-bit mono at 44.1 kHz.
    bool startRecording(const QString &rawFile);
    void stopRecording();

    struct Stat {
        double maxAmplitude = 0;
        double rmsAmplitude = 0;
        double roughFrequency = 0;
        double seconds = 0;
    };
    // sox's "stat" of a raw recording made above.
    static Stat measure(const QString &rawFile, QString *report = nullptr);
    static bool soxToWav(const QString &rawFile, const QString &wavFile);

    QString runtimeDir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<QProcess> m_recorder;
    QString m_rawFile;
    QElapsedTimer m_recording;
    QByteArray m_oldRuntime;
    bool m_hadRuntime = false;
};
