// SPDX-License-Identifier: Apache-2.0
// The Linux service object: the core plus the SIGINT/SIGTERM stop request.
#pragma once

#include "velk_service_base.h"

namespace velk {

class VelkAuditService : public VelkAuditServiceBase {
  public:
    // Installs `stop` as the handler of SIGINT and SIGTERM (one service object at a time).
    explicit VelkAuditService(ServiceEnvironment env = {},
                              std::unique_ptr<EventIngestor> ingestor = nullptr);
    // Puts back the handlers that were there before.
    ~VelkAuditService() override;

    // Installs the handler before there is a service object, for the start-up steps that
    // come first: a stop requested then ends the next service object before its first pass.
    static void catch_stop_signals();

    // The signal handler: records the request and clears `running`, nothing else.
    static void stop(int signum);

  protected:
    void report_stop_requests() override;

  private:
    unsigned reported_ = 0;
};

}  // namespace velk
