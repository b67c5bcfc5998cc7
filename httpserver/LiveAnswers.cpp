/*
 * Keeps pointers to the answers being sent and adds up the bytes of those that ended. Each answer
 * knows its own index in the list, set by join() and kept right by leave(). report() reads both,
 * then empties the sums and moves the marks that the next rates count from.
 */
#include "httpserver/LiveAnswers.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

qint64 LiveAnswers::Answer::deliveredBytes() const
{
    const qint64 body = bodyBytes();
    int queued = 0;
    if (socket < 0 || ::ioctl(socket, SIOCOUTQ, &queued) != 0)
        return body;
    // The queue can hold header bytes too: with 200 of them and 1000 body bytes all queued, 1000 -
    // 1200 is raised to 0.
    return std::clamp<qint64>(body - queued, 0, body);
}

void LiveAnswers::join(Answer &answer)
{
    answer.id = ++m_joined;
    answer.slot = m_answers.size();
    answer.bytesAtReport = 0;
    m_answers.push_back(&answer);
}

void LiveAnswers::leave(Answer &answer)
{
    // The last answer takes the place of the one that leaves: no search, no shift.
    Answer *last = m_answers.back();
    m_answers[answer.slot] = last;
    last->slot = answer.slot;
    m_answers.pop_back();
    m_ended[answer.hash] += answer.bodyBytes();
}

HttpViewerReport LiveAnswers::report(std::chrono::steady_clock::time_point now)
{
    using namespace std::chrono;
    HttpViewerReport report;
    report.viewers.reserve(m_answers.size());
    // The wall clock of an answer's start, from the monotonic one it was taken with.
    const auto wallNow = system_clock::now();
    for (Answer *answer : m_answers) {
        const qint64 sent = answer->deliveredBytes();
        // An answer that began after the last report is measured from its own start: 3000000 bytes
        // in 2 seconds give a rate of 1500000.
        const auto from = std::max(answer->since, m_lastReport);
        const auto elapsed = duration_cast<microseconds>(now - from).count();
        const qint64 rate = elapsed > 0 ? qint64(double(sent - answer->bytesAtReport) * 1e6 / double(elapsed)) : 0;
        answer->bytesAtReport = sent;
        report.viewers.push_back({answer->id, answer->hash, answer->movie, answer->client, sent, rate,
                                  wallNow - duration_cast<system_clock::duration>(now - answer->since)});
    }
    report.endedBytes.assign(m_ended.begin(), m_ended.end());
    m_ended.clear();
    report.interval = duration_cast<microseconds>(now - m_lastReport);
    m_lastReport = now;
    return report;
}
