// The steps of TCtlSession that change the engine's channel list or
// settings: add, set and remove.
#include "control/ctl/ctl_session.h"

#include "control/protocol/control_records.h"

#include <QStringList>
#include <algorithm>

namespace ctl {

void TCtlSession::SendNewChannel() {
  TChannelRecord record{};
  QString error;
  if (!BuildNewChannel(QString::fromLocal8Bit(options_.NewName), options_.Edit, channelCount_ + 1,
                       record, error)) {
    Fail(kExitUsage, error);
    return;
  }
  auto request = control::ZeroImage<control::TAddChannelRequest>();
  request.Record = record;
  phase_ = TPhase::Adding;
  added_ = record;
  client_.AddChannel(request);
  ArmTimeout("the engine did not announce the new channel within " + Seconds(options_.Timeout),
             kExitFailed);
}

void TCtlSession::HandleAdded(int index, const TChannelRecord &record) {
  if (finished_ || phase_ != TPhase::Adding)
    return;
  // Another operator may add a channel at the same time: ours has our name.
  if (record.Name.Get() != added_.Name.Get())
    return;
  timeout_.stop();
  Print(QString::number(index));
  Finish(kExitOk);
}

void TCtlSession::SendChanges() {
  // Every channel's change is built (and may be refused) before any is sent.
  std::map<int, TChannelRecord> changes;
  for (const int index : indices_) {
    QString error;
    if (!BuildChannelChange(records_[index], options_.Edit, changes[index], held_[index], error)) {
      Fail(kExitUsage, Label(index) + ": " + error);
      return;
    }
  }
  LoginIfNeeded([this, changes] {
    phase_ = TPhase::Verifying;
    pending_ = indices_;
    for (const int index : indices_) {
      if (held_[index].size() < options_.Edit.Assignments.size())
        client_.SetChannel(index, changes.at(index));
      // Answered after the change was applied: the engine works in order.
      client_.GetChannel(index);
    }
    ArmTimeout("the engine did not confirm the changes within " + Seconds(options_.Timeout),
               kExitFailed);
  });
}

void TCtlSession::SendRemovals() {
  phase_ = TPhase::Removing;
  // From the highest index down, so that each removal leaves the indices
  // still to be removed where they were.
  pending_ = indices_;
  std::sort(pending_.begin(), pending_.end(), std::greater<>());
  for (const int index : pending_)
    client_.RemoveChannel(index);
  ArmTimeout("the engine did not announce the removals within " + Seconds(options_.Timeout),
             kExitFailed);
}

void TCtlSession::HandleRemoved(int index, int /*count*/) {
  if (finished_ || phase_ != TPhase::Removing)
    return;
  const auto it = std::find(pending_.begin(), pending_.end(), index);
  if (it == pending_.end())
    return;
  pending_.erase(it);
  Print(Label(index) + ": removed");
  if (pending_.empty())
    Finish(kExitOk);
}

} // namespace ctl
