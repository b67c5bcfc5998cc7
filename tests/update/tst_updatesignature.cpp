// The publisher's signature that every downloaded update must carry.
#include "UpdateSigner.h"

#include "update/UpdateSignature.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using Result = UpdateSignature::Result;
// Result travels through a data column, and addColumn() and QFETCH need it to be a type known to
// Qt's meta-type system.
Q_DECLARE_METATYPE(UpdateSignature::Result)

class TestUpdateSignature : public QObject
{
    Q_OBJECT

private slots:
    void check_data();
    void check();
    void everyRefusalIsDescribed();
    void signatureMadeWithOpenssl();
};

void TestUpdateSignature::check_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("key");
    QTest::addColumn<Result>("expected");

    // Two different characters give two different key pairs, so the stranger's signature and key
    // are well-formed and fail only when they are checked against the publisher's.
    const UpdateSigner publisher('p');
    const UpdateSigner stranger('s');
    const QByteArray update = "#!/bin/sh\necho updated\n";
    const QString good = publisher.sign(update);
    const QString key = publisher.publicKeyHex();

    QTest::newRow("valid") << update << good << key << Result::Valid;
    QTest::newRow("valid, upper-case digits") << update << good.toUpper() << key.toUpper() << Result::Valid;
    QTest::newRow("valid, empty file") << QByteArray() << publisher.sign({}) << key << Result::Valid;
    QTest::newRow("valid, 1 MiB") << QByteArray(1 << 20, 'x') << publisher.sign(QByteArray(1 << 20, 'x'))
                                   << key << Result::Valid;
    QTest::newRow("no key") << update << good << QString() << Result::NoKey;
    // A key is 32 bytes, written as 64 hex digits. This row has 63 and the next 65, while the
    // third keeps 64 characters but begins with g, which is no hex digit.
    QTest::newRow("key too short") << update << good << key.left(63) << Result::MalformedKey;
    QTest::newRow("key too long") << update << good << key + QLatin1Char('0') << Result::MalformedKey;
    QTest::newRow("key not hex") << update << good << QLatin1Char('g') + key.mid(1) << Result::MalformedKey;
    QTest::newRow("no signature") << update << QString() << key << Result::NoSignature;
    QTest::newRow("signature too short") << update << good.left(127) << key << Result::MalformedSignature;
    // 127 digits and a space make the right length of 128, so only the character itself can be the
    // reason for the refusal.
    QTest::newRow("signature with a space") << update << good.left(127) + QLatin1Char(' ') << key
                                            << Result::MalformedSignature;
    QTest::newRow("signature of other bytes") << update << publisher.sign("other") << key << Result::Mismatch;
    QTest::newRow("another publisher's signature") << update << stranger.sign(update) << key << Result::Mismatch;
    QTest::newRow("another publisher's key") << update << good << stranger.publicKeyHex() << Result::Mismatch;
    QByteArray changed = update;
    // Index 9 is the newline after "#!/bin/sh", so index 10 is the e of echo and the second line
    // becomes "Xcho updated". The length stays the same.
    changed[10] = 'X';
    QTest::newRow("file changed after signing") << changed << good << key << Result::Mismatch;
    // RFC 8032, section 7.1, tests 1 and 2.
    QTest::newRow("RFC 8032 test 1")
        << QByteArray()
        << QStringLiteral("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b")
        << QStringLiteral("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a") << Result::Valid;
    // The message is the single byte 0x72, which fromHex() makes from the two digits; the plain
    // literal would be two bytes.
    QTest::newRow("RFC 8032 test 2")
        << QByteArray::fromHex("72")
        << QStringLiteral("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00")
        << QStringLiteral("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c") << Result::Valid;
    QTest::newRow("all-zero signature") << update << QString(128, QLatin1Char('0')) << key << Result::Mismatch;
}

void TestUpdateSignature::check()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, signature);
    QFETCH(QString, key);
    QFETCH(Result, expected);

    // UpdateSignature::check() takes a path, so the content has to be on disk. The file is closed
    // before the check because bytes still in its buffer would otherwise be missing from what is
    // read.
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("update.run")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
    file.close();

    QCOMPARE(UpdateSignature::check(file.fileName(), signature, key), expected);
}

void TestUpdateSignature::everyRefusalIsDescribed()
{
    const UpdateSigner publisher('p');
    QTemporaryDir folder;
    // The signature and the key are well-formed, so the missing file is the only thing left to
    // refuse.
    QCOMPARE(UpdateSignature::check(folder.filePath(QStringLiteral("missing.run")), publisher.sign("x"),
                                    publisher.publicKeyHex()),
             Result::Unreadable);

    QCOMPARE(UpdateSignature::describe(Result::Valid), QString());
    QStringList texts;
    // The list is written by hand, so a new kind of refusal is tested only once it is added here.
    // The texts must differ, so that a message tells which refusal it was.
    for (const Result result : {Result::NoKey, Result::MalformedKey, Result::NoSignature,
                                Result::MalformedSignature, Result::Unreadable, Result::Mismatch}) {
        const QString text = UpdateSignature::describe(result);
        QVERIFY(!text.isEmpty());
        QVERIFY2(!texts.contains(text), qPrintable(text));
        texts << text;
    }
}

// A publisher signs with the tools at hand; OpenSSL's Ed25519 is one of them.
void TestUpdateSignature::signatureMadeWithOpenssl()
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    // A missing openssl fails the test instead of skipping it.
    QVERIFY2(!openssl.isEmpty(), "openssl is missing: scripts/install-deps --test installs it");
    QTemporaryDir folder;
    // Gives the program's standard output, or "failed" when it does not finish within 20 s or
    // exits with an error. The steps that write to a file print nothing there, so comparing with
    // an empty array catches a failure. For the public key the size check does, with 6 bytes
    // against 44. Error output goes to the test's own.
    const auto run = [&](const QStringList &arguments) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(openssl, arguments);
        if (!process.waitForFinished(20000) || process.exitCode() != 0)
            return QByteArray("failed");
        return process.readAllStandardOutput();
    };
    const QString key = folder.filePath(QStringLiteral("key.pem"));
    const QString update = folder.filePath(QStringLiteral("update.zip"));
    const QString signature = folder.filePath(QStringLiteral("update.sig"));
    QFile file(update);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(300000, 'u'));
    file.close();

    QCOMPARE(run({QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
                  QStringLiteral("-out"), key}),
             QByteArray());
    // With -rawin the file itself is the input and not a digest made beforehand, since Ed25519
    // signs the whole message.
    QCOMPARE(run({QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-rawin"),
                  QStringLiteral("-inkey"), key, QStringLiteral("-in"), update, QStringLiteral("-out"), signature}),
             QByteArray());
    // The raw public key is the last 32 bytes of its DER form.
    const QByteArray der = run({QStringLiteral("pkey"), QStringLiteral("-in"), key, QStringLiteral("-pubout"),
                                QStringLiteral("-outform"), QStringLiteral("DER")});
    // A header of 12 bytes and the key of 32 make 44, so right(32) below drops just the header and
    // gives 64 hex digits.
    QCOMPARE(der.size(), 44);
    QFile signatureFile(signature);
    QVERIFY(signatureFile.open(QIODevice::ReadOnly));
    const QString signatureHex = QString::fromLatin1(signatureFile.readAll().toHex());
    const QString keyHex = QString::fromLatin1(der.right(32).toHex());

    QCOMPARE(UpdateSignature::check(update, signatureHex, keyHex), Result::Valid);
    // The same file and signature under another key must fail, which shows that the result above
    // depends on the key.
    QCOMPARE(UpdateSignature::check(update, signatureHex, UpdateSigner('p').publicKeyHex()), Result::Mismatch);
}

QTEST_GUILESS_MAIN(TestUpdateSignature)
#include "tst_updatesignature.moc"
