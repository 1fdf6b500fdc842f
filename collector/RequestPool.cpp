/*
 * Keeps request records in parallel arrays: records, their links, a stack of free indexes, and a
 * 65536-entry table from sequence number to the head of that number's chain. GetRequest pops a
 * free index, appends it at the newest end and adds it to the end of its number's chain. Recycle
 * undoes both steps, so the table always names the oldest active record for a number.
 */
#include "RequestPool.h"

RequestPool::RequestPool(bool& ok, int capacity) {
    // With a capacity of 0 or less, every vector stays empty and no other method may be used.
    ok = capacity > 0;
    if (!ok)
        return;
    m_Records.resize(capacity);
    m_Links.resize(capacity);
    m_Free.reserve(capacity);
    m_BySeq.assign(65536, kNone);
    // The list is still empty here, so Reset only fills the free stack.
    Reset();
}

void RequestPool::Reset() {
    // Clears only the table entries of active records instead of all 65536.
    for (int i = m_nOldest; i != kNone; i = m_Links[i].newer)
        m_BySeq[m_Records[i].seq] = kNone;
    m_nOldest = m_nNewest = kNone;
    m_Free.clear();
    // Indexes are pushed in ascending order, so the stack's back, the last index, is handed out
    // first.
    for (int i = 0; i < static_cast<int>(m_Records.size()); ++i)
        m_Free.push_back(i);
}

RequestPool::Request* RequestPool::GetRequest(uint16_t seq) {
    if (m_Free.empty())
        return nullptr;
    int index = m_Free.back();
    m_Free.pop_back();
    Links& links = m_Links[index];
    links = Links();
    links.older = m_nNewest;
    if (m_nNewest != kNone)
        m_Links[m_nNewest].newer = index;
    else
        m_nOldest = index;
    m_nNewest = index;

    m_Records[index] = Request{seq, 0, 0, 0};
    int* last = &m_BySeq[seq];
    // Walking to the chain's end keeps the table pointing at the oldest record, so FindRequest
    // returns that one.
    while (*last != kNone)
        last =
            &m_Links[*last].sameSeq; // seldom more than one: a number requested again after a wrap
    *last = index;
    return &m_Records[index];
}

RequestPool::Request* RequestPool::FindRequest(uint16_t seq) const {
    int index = m_BySeq[seq];
    return index == kNone ? nullptr : const_cast<Request*>(&m_Records[index]);
}

void RequestPool::Recycle(Request* request) {
    int index = IndexOf(request);
    Links& links = m_Links[index];
    int* entry = &m_BySeq[request->seq];
    // Searches only this number's chain. A record that is not active is not found, and the pool is
    // left as it was.
    while (*entry != index && *entry != kNone)
        entry = &m_Links[*entry].sameSeq;
    if (*entry != index)
        return; // not active
    *entry = links.sameSeq;
    if (links.older != kNone)
        m_Links[links.older].newer = links.newer;
    else
        m_nOldest = links.newer;
    if (links.newer != kNone)
        m_Links[links.newer].older = links.older;
    else
        m_nNewest = links.older;
    links = Links();
    m_Free.push_back(index);
}
