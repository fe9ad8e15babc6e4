// The subsystems above the model attach to its seams here, once, before the program touches a workbook. Each
// subsystem's package offers one function that attaches its implementations; adding a subsystem is one line below
// and one entry in this package's links.
#include "chart/image/attach.h"
#include "cli/cli.h"
#include "sheet/chart/chart.h"
#include "sheet/regions/regions.h"

namespace qel::cli {

void AttachSubsystems() {
  static const bool attached = [] {
    sheet::AttachRegions();
    sheet::AttachCharts();
    chart::AttachPictures();
    return true;
  }();
  (void)attached;
}

}  // namespace qel::cli
