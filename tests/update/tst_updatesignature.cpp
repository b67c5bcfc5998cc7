// The publisher's signature that every downloaded update must carry.
#include "UpdateSigner.h"

#include "update/UpdateSignature.h"

#include <QFile>
#include <QRegularExpression>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using Result = UpdateSignature::Result;
// Column values travel in a QVariant, so QFETCH can hand out the enum only once it is a known
// metatype.
Q_DECLARE_METATYPE(UpdateSignature::Result)

class TestUpdateSignature : public QObject
{
    Q_OBJECT

private slots:
    void check_data();
    void check();
    void plainFileNames_data();
    void plainFileNames();
    void everyRefusalIsDescribed();
    void signatureMadeWithOpenssl();
};

// The file is update.run holding `content`, offered as `version`.
void TestUpdateSignature::check_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("key");
    QTest::addColumn<Result>("expected");

    const UpdateSigner publisher('p');
    const UpdateSigner stranger('s');
    const QByteArray update = "#!/bin/sh\necho updated\n";
    const QString name = QStringLiteral("update.run");
    const QString v = QStringLiteral("1.3.0");
    // The signature covers version, file name and content, so a row can spoil one of them and keep
    // the other two right.
    const QString good = publisher.signUpdate(v, name, update);
    const QString key = publisher.publicKeyHex();

    QTest::newRow("valid") << update << v << good << key << Result::Valid;
    QTest::newRow("valid, upper-case digits") << update << v << good.toUpper() << key.toUpper() << Result::Valid;
    QTest::newRow("valid, empty file") << QByteArray() << v << publisher.signUpdate(v, name, {}) << key
                                       << Result::Valid;
    QTest::newRow("valid, 3 MiB") << QByteArray(3 << 20, 'x') << v
                                  << publisher.signUpdate(v, name, QByteArray(3 << 20, 'x')) << key << Result::Valid;
    QTest::newRow("no key") << update << v << good << QString() << Result::NoKey;
    QTest::newRow("key too short") << update << v << good << key.left(63) << Result::MalformedKey;
    QTest::newRow("key too long") << update << v << good << key + QLatin1Char('0') << Result::MalformedKey;
    // A key has 64 hex digits. One 'g' and 63 kept digits make 64 again, so the length is right
    // and only the digit is wrong.
    QTest::newRow("key not hex") << update << v << good << QLatin1Char('g') + key.mid(1) << Result::MalformedKey;
    QTest::newRow("no signature") << update << v << QString() << key << Result::NoSignature;
    QTest::newRow("signature too short") << update << v << good.left(127) << key << Result::MalformedSignature;
    // With 127 digits and a space the length is the required 128, so the character itself must
    // cause the refusal.
    QTest::newRow("signature with a space") << update << v << good.left(127) + QLatin1Char(' ') << key
                                            << Result::MalformedSignature;
    QTest::newRow("signed for other bytes") << update << v << publisher.signUpdate(v, name, "other") << key
                                            << Result::Mismatch;
    QTest::newRow("another publisher's signature") << update << v << stranger.signUpdate(v, name, update) << key
                                                   << Result::Mismatch;
    QTest::newRow("another publisher's key") << update << v << good << stranger.publicKeyHex() << Result::Mismatch;
    QByteArray changed = update;
    // The first line takes indexes 0 to 9, so this turns "echo" into "Xcho" and leaves the size as
    // it was.
    changed[10] = 'X';
    QTest::newRow("file changed after signing") << changed << v << good << key << Result::Mismatch;
    // An old update offered again under a newer version, or under another name.
    QTest::newRow("signed for an older version")
        << update << v << publisher.signUpdate(QStringLiteral("1.1.0"), name, update) << key << Result::Mismatch;
    QTest::newRow("signed for another file name")
        << update << v << publisher.signUpdate(v, QStringLiteral("other.run"), update) << key << Result::Mismatch;
    // The publisher's own signature over the right content is still not enough without version and
    // name in the message.
    QTest::newRow("signature over the bytes alone") << update << v << publisher.sign(update) << key
                                                    << Result::Mismatch;
    // 128 zeros are well-formed hex, so this row expects Mismatch and not MalformedSignature.
    QTest::newRow("all-zero signature") << update << v << QString(128, QLatin1Char('0')) << key << Result::Mismatch;
    // The signature is made for the same empty version, so it is the version itself that must be
    // refused and not a signature that fails to fit.
    QTest::newRow("no version") << update << QString() << publisher.signUpdate({}, name, update) << key
                                << Result::BadVersion;
    // A line feed in the version could make one message read as another.
    const QString forged = v + QStringLiteral("\nfile: other.run");
    // Here the message would hold "file: other.run" as a line of its own ahead of the real file
    // line, though the signature fits.
    QTest::newRow("line feed in the version") << update << forged << publisher.signUpdate(forged, name, update)
                                              << key << Result::BadVersion;
}

// Writes the row's content to a new folder and checks it there. The check gets the name only as
// part of the path, so the file must be called update.run, the name that the valid rows sign.
void TestUpdateSignature::check()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, version);
    QFETCH(QString, signature);
    QFETCH(QString, key);
    QFETCH(Result, expected);

    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("update.run")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
    // Closing flushes QFile's buffer; until then the check could read a shorter file than the one
    // signed.
    file.close();

    QCOMPARE(UpdateSignature::check(file.fileName(), version, signature, key), expected);
}

void TestUpdateSignature::plainFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");
    QTest::newRow("program") << "setup.EXE" << true;
    QTest::newRow("not ASCII") << "更新 1.3.zip" << true;
    QTest::newRow("leading dot") << ".update.run" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("slash") << "bin/update.run" << false;
    QTest::newRow("backslash") << "bin\\update.run" << false;
    // A line feed would add a line to the signed message, which holds the name on a line of its
    // own.
    QTest::newRow("line feed") << "update.run\nfile: x" << false;
    // The escape ends at the dot, which is no hex digit, so the name holds one control character
    // between "update" and ".run".
    QTest::newRow("other control character") << QStringLiteral("update\x01.run") << false;
}

void TestUpdateSignature::plainFileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QCOMPARE(UpdateSignature::isPlainFileName(name), plain);
}

// Covers refusals that need something special on the disk, which the table of check() does not set
// up, and then requires a distinct text for each refusal listed.
void TestUpdateSignature::everyRefusalIsDescribed()
{
    const UpdateSigner publisher('p');
    const QString v = QStringLiteral("1.3.0");
    QTemporaryDir folder;
    QCOMPARE(UpdateSignature::check(folder.filePath(QStringLiteral("missing.run")), v, publisher.sign("x"),
                                    publisher.publicKeyHex()),
             Result::Unreadable);
    // A FIFO in the update's place is refused at once, unread.
    const QString fifo = folder.filePath(QStringLiteral("fifo.run"));
    // Nobody opens this FIFO for writing, so an ordinary blocking open for reading would hang the
    // test here.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The expected warning must be registered before the call that prints it. The path is escaped
    // because its dots would match any character in a pattern.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(fifo) + ".*a FIFO"));
    QCOMPARE(UpdateSignature::check(fifo, v, publisher.sign("x"), publisher.publicKeyHex()), Result::Unreadable);
    const QString badName = folder.filePath(QStringLiteral("up\\date.run"));
    QFile file(badName);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The signature is made for this very name and for empty content, so the backslash alone leads
    // to the refusal.
    QCOMPARE(UpdateSignature::check(badName, v, publisher.signUpdate(v, QStringLiteral("up\\date.run"), {}),
                                    publisher.publicKeyHex()),
             Result::BadFileName);

    QCOMPARE(UpdateSignature::describe(Result::Valid), QString());
    QStringList texts;
    // The list is written out by hand, so a new Result has to be added here to be covered.
    for (const Result result : {Result::NoKey, Result::MalformedKey, Result::NoSignature, Result::MalformedSignature,
                                Result::BadVersion, Result::BadFileName, Result::Unreadable, Result::Mismatch}) {
        const QString text = UpdateSignature::describe(result);
        QVERIFY(!text.isEmpty());
        QVERIFY2(!texts.contains(text), qPrintable(text));
        texts << text;
    }
}

// A publisher signs with the tools at hand: these are the README's commands, as they stand.
void TestUpdateSignature::signatureMadeWithOpenssl()
{
    for (const char *tool : {"openssl", "sha256sum", "od"}) {
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing: scripts/install-deps --test installs it").arg(tool)));
    }
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("zrim-1.3.0.run")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(300000, 'u'));
    file.close();
    // The doubled backslashes leave \n for the shell's printf, which ends each of the four message
    // lines with a line feed. An Ed25519 public key in DER form ends with its 32 raw bytes, hence
    // tail -c 32; od and tr turn bytes into unbroken hex digits.
    const QString script = QStringLiteral(
        "set -e\n"
        "openssl genpkey -algorithm ed25519 -out key.pem\n"
        "version=1.3.0; file=zrim-1.3.0.run\n"
        "printf 'ZRIM Source Server update\\nversion: %s\\nfile: %s\\nsha256: %s\\n' \"$version\" \"$file\" \\\n"
        "  \"$(sha256sum \"$file\" | cut -d' ' -f1)\" > message\n"
        "openssl pkeyutl -sign -rawin -inkey key.pem -in message | od -An -v -tx1 | tr -d ' \\n' > signature\n"
        "openssl pkey -in key.pem -pubout -outform DER | tail -c 32 | od -An -v -tx1 | tr -d ' \\n' > public-key\n");
    QProcess shell;
    shell.setWorkingDirectory(folder.path());
    shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
    QVERIFY(shell.waitForFinished(20000));
    QCOMPARE(shell.exitCode(), 0);
    const auto text = [&](const char *name) {
        QFile result(folder.filePath(QString::fromLatin1(name)));
        return result.open(QIODevice::ReadOnly) ? QString::fromLatin1(result.readAll()) : QString();
    };
    // Under set -e the shell sees only the status of a pipeline's last command, so an openssl
    // failure in front of od can still end with exit code 0. These lengths catch it: 64 signature
    // bytes give 128 digits, 32 key bytes give 64.
    QCOMPARE(text("signature").size(), 128);
    QCOMPARE(text("public-key").size(), 64);

    const QString v = QStringLiteral("1.3.0");
    QCOMPARE(UpdateSignature::check(file.fileName(), v, text("signature"), text("public-key")), Result::Valid);
    QCOMPARE(UpdateSignature::check(file.fileName(), QStringLiteral("1.3.1"), text("signature"), text("public-key")),
             Result::Mismatch);
    QCOMPARE(UpdateSignature::check(file.fileName(), v, text("signature"), UpdateSigner('p').publicKeyHex()),
             Result::Mismatch);
}

QTEST_GUILESS_MAIN(TestUpdateSignature)
#include "tst_updatesignature.moc"
