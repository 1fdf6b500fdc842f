// A fixed pool of outstanding retransmission requests, oldest first.
//
// Taking, finding by sequence number and recycling are constant time: the
// active records form a linked list in the order they were taken, and a table
// maps each sequence number to its oldest active record. Used by the
// receiver's RTP thread only.
#pragma once

#include <cstdint>
#include <vector>

class RequestPool {
public:
    struct Request {
        uint16_t seq;      // the missing packet
        uint16_t time;     // the arrival time its retransmission is given
        uint16_t lastSent; // GetCounter16 time of the last sending; 0 before the first
        uint16_t retries;  // sendings so far
    };

    // ok tells whether the records could be allocated.
    RequestPool(bool& ok, int capacity);
    virtual ~RequestPool() = default;

    RequestPool(const RequestPool&) = delete;
    RequestPool& operator=(const RequestPool&) = delete;

    // Every record free again; the last of the array is handed out first.
    void Reset();
    // A free record appended to the active ones for seq, or null when none is
    // free. The caller fills the other fields.
    Request* GetRequest(uint16_t seq);
    // The oldest active record for seq, or null.
    Request* FindRequest(uint16_t seq) const;
    // Returns an active record to the free ones.
    void Recycle(Request* request);

    int FreeCount() const { return static_cast<int>(m_Free.size()); }

    // Calls visit(request) for each active record, oldest first, while it
    // returns true.
    template <typename Visit> void ForEachActive(Visit visit) {
        for (int i = m_nOldest; i != kNone; i = m_Links[i].newer) {
            if (!visit(m_Records[i]))
                return;
        }
    }

private:
    static constexpr int kNone = -1;
    struct Links {
        int older = kNone;
        int newer = kNone;
        int sameSeq = kNone; // the next newer active record of the same sequence number
    };

    int IndexOf(const Request* request) const {
        return static_cast<int>(request - m_Records.data());
    }

    std::vector<Request> m_Records;
    std::vector<Links> m_Links;
    std::vector<int> m_Free;  // stack of record indexes: the back is handed out next
    std::vector<int> m_BySeq; // oldest active record of each sequence number, or kNone
    int m_nOldest = kNone;
    int m_nNewest = kNone;
};
