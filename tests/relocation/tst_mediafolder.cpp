// Where media names lead: the program's own media folder found beside it,
// and the cue names resolved in the current directory when it has a
// Media_Files folder, else in the program's.

#include "platform/media/mediafolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class MediaFolderTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { previous_ = QDir::currentPath(); }
    void cleanup() { QDir::setCurrent(previous_); }

    void ownFolderHoldsTheMedia();
    void namesResolve_data();
    void namesResolve();

private:
    QString previous_;
};

// Beside a build-tree program the build puts a Media_Files link to the
// repository's folder: the program finds its clip there.
void MediaFolderTest::ownFolderHoldsTheMedia()
{
    const QString folder = platform::MediaFolder();
    QVERIFY2(QDir::isAbsolutePath(folder), qPrintable(folder));
    QCOMPARE(QFileInfo(folder).fileName(), QStringLiteral("Media_Files"));
    QVERIFY2(QFileInfo(QDir(folder).filePath(QStringLiteral("speedis.avi"))).isFile(), qPrintable(folder));
}

void MediaFolderTest::namesResolve_data()
{
    QTest::addColumn<QString>("currentHolds"); // "folder", "file" or "nothing" named Media_Files
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected"); // "@" the program's media folder, "." the current directory
    QTest::newRow("own folder here") << "folder"
                                     << "Media_Files/bell.wav"
                                     << "./Media_Files/bell.wav";
    QTest::newRow("missing file in own folder here") << "folder"
                                                     << "Media_Files/none.wav"
                                                     << "./Media_Files/none.wav";
    QTest::newRow("no folder here") << "nothing"
                                    << "Media_Files/bell.wav"
                                    << "@/bell.wav";
    QTest::newRow("a file by that name here") << "file"
                                              << "Media_Files/bell.wav"
                                              << "@/bell.wav";
    QTest::newRow("other relative name") << "nothing"
                                         << "sounds/bell.wav"
                                         << "./sounds/bell.wav";
    QTest::newRow("dot segments") << "nothing"
                                  << "Media_Files/../Media_Files/bell.wav"
                                  << "@/bell.wav";
    QTest::newRow("absolute") << "nothing"
                              << "/srv/Media_Files/bell.wav"
                              << "/srv/Media_Files/bell.wav";
}

void MediaFolderTest::namesResolve()
{
    QFETCH(QString, currentHolds);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QTemporaryDir current;
    QVERIFY(current.isValid());
    const QString here = QDir(current.path()).canonicalPath();
    if (currentHolds == QLatin1String("folder"))
        QVERIFY(QDir(here).mkdir(QStringLiteral("Media_Files")));
    if (currentHolds == QLatin1String("file")) {
        QFile file(QDir(here).filePath(QStringLiteral("Media_Files")));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir::setCurrent(here));
    if (expected.startsWith(QLatin1Char('@')))
        expected = platform::MediaFolder() + expected.mid(1);
    else if (expected.startsWith(QLatin1Char('.')))
        expected = here + expected.mid(1);
    QCOMPARE(platform::ResolveMediaName(name), expected);
}

QTEST_MAIN(MediaFolderTest)
#include "tst_mediafolder.moc"
