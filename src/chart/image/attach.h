#pragma once
// The chart pictures where lower packages draw charts: the SVG of charts in web pages.

namespace qel::chart {

void AttachPictures();
void DetachPictures();

}  // namespace qel::chart
