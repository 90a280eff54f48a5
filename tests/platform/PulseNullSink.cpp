#include "PulseNullSink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

namespace {

bool run(const QString &program, const QStringList &args, QByteArray *out = nullptr, int ms = 20000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    if (out)
        *out = p.readAll();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

PulseNullSink::PulseNullSink() = default;

PulseNullSink::~PulseNullSink()
{
    stopRecording();
    stop();
}

bool PulseNullSink::start(QString *why)
{
    if (!m_dir.isValid()) {
        *why = QStringLiteral("no temporary folder");
        return false;
    }
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    // Clients (Qt Multimedia, parec) find the server through this folder.
    qputenv("XDG_RUNTIME_DIR", m_dir.path().toLocal8Bit());
    qunsetenv("PULSE_SERVER");

    m_server = std::make_unique<QProcess>();
    m_server->setProcessChannelMode(QProcess::MergedChannels);
    m_server->setStandardOutputFile(m_dir.path() + QStringLiteral("/pulse.log"));
    // A home of its own: PulseAudio keeps a per-user runtime link and cookie there, which must
    // not touch the developer's real sound server. Clients connect anonymously over the socket.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_dir.path());
    m_server->setProcessEnvironment(env);
    m_server->start(QStringLiteral("pulseaudio"),
                    {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                     QStringLiteral("-n"), QStringLiteral("--disable-shm=yes"),
                     QStringLiteral("--load=module-null-sink sink_name=vout"),
                     QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1"),
                     QStringLiteral("--log-target=stderr")});
    if (!m_server->waitForStarted(5000)) {
        *why = QStringLiteral("pulseaudio did not start");
        return false;
    }
    for (int i = 0; i < 100; ++i) {
        if (m_server->state() != QProcess::Running)
            break;
        if (run(QStringLiteral("pactl"), {QStringLiteral("info")}, nullptr, 3000)) {
            run(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), QStringLiteral("vout")});
            return true;
        }
        QThread::msleep(100);
    }
    QFile log(m_dir.path() + QStringLiteral("/pulse.log"));
    log.open(QIODevice::ReadOnly);
    *why = QStringLiteral("pulseaudio did not answer: ") + QString::fromLocal8Bit(log.readAll().right(2000));
    return false;
}

void PulseNullSink::stop()
{
    if (m_server) {
        if (m_server->state() != QProcess::NotRunning) {
            m_server->terminate(); // SIGTERM to our own child, by its pid
            if (!m_server->waitForFinished(5000)) {
                m_server->kill();
                m_server->waitForFinished(2000);
            }
        }
        m_server.reset();
        if (m_hadRuntime)
            qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }
}

bool PulseNullSink::startRecording(const QString &rawFile)
{
    stopRecording();
    m_recorder = std::make_unique<QProcess>();
    m_recorder->setStandardOutputFile(rawFile);
    m_recorder->start(QStringLiteral("parec"),
                      {QStringLiteral("-d"), QStringLiteral("vout.monitor"), QStringLiteral("--raw"),
                       QStringLiteral("--format=s16le"), QStringLiteral("--rate=44100"),
                       QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
    if (!m_recorder->waitForStarted(5000))
        return false;
    m_rawFile = rawFile;
    // Nothing may play before the recording stream is connected: wait until it writes (the
    // monitor of an idle null sink delivers silence), on a busy machine that takes a while.
    for (int waited = 0; waited < 10000 && QFileInfo(rawFile).size() == 0
                         && m_recorder->state() == QProcess::Running; waited += 20)
        QTest::qWait(20);
    QTest::qWait(100);
    m_recording.start();
    return m_recorder->state() == QProcess::Running && QFileInfo(rawFile).size() > 0;
}

void PulseNullSink::stopRecording()
{
    if (!m_recorder)
        return;
    // parec hands over what it has recorded in fragments, and whatever it still holds is lost
    // when it ends; so wait until the file has caught up with the time spent recording (less a
    // little), or a few seconds at most on a machine too busy for that.
    const qint64 bytesPerMs = 44100 * 2 / 1000;
    const qint64 wanted = QFileInfo(m_rawFile).size() == 0 ? 0 : (m_recording.elapsed() - 150) * bytesPerMs;
    for (int waited = 0; waited < 3000 && QFileInfo(m_rawFile).size() < wanted; waited += 50)
        QTest::qWait(50);
    if (m_recorder->state() != QProcess::NotRunning) {
        m_recorder->terminate();
        if (!m_recorder->waitForFinished(5000)) {
            m_recorder->kill();
            m_recorder->waitForFinished(2000);
        }
    }
    m_recorder.reset();
}

PulseNullSink::Stat PulseNullSink::measure(const QString &rawFile, QString *report)
{
    QByteArray out;
    run(QStringLiteral("sox"),
        {QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"), QStringLiteral("44100"),
         QStringLiteral("-e"), QStringLiteral("signed"), QStringLiteral("-b"), QStringLiteral("16"),
         QStringLiteral("-c"), QStringLiteral("1"), rawFile, QStringLiteral("-n"), QStringLiteral("stat")},
        &out);
    const QString text = QString::fromLocal8Bit(out);
    if (report)
        *report = text;
    auto field = [&](const QString &name) {
        const QRegularExpression re(QRegularExpression::escape(name) + QStringLiteral(":\\s*(-?[0-9.]+)"));
        const auto m = re.match(text);
        return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
    };
    Stat s;
    s.maxAmplitude = field(QStringLiteral("Maximum amplitude"));
    s.rmsAmplitude = field(QStringLiteral("RMS     amplitude"));
    s.roughFrequency = field(QStringLiteral("Rough   frequency"));
    s.seconds = field(QStringLiteral("Length (seconds)"));
    return s;
}

bool PulseNullSink::soxToWav(const QString &rawFile, const QString &wavFile)
{
    return run(QStringLiteral("sox"),
               {QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"), QStringLiteral("44100"),
                QStringLiteral("-e"), QStringLiteral("signed"), QStringLiteral("-b"), QStringLiteral("16"),
                QStringLiteral("-c"), QStringLiteral("1"), rawFile, wavFile});
}
