// Resource IDs of the message routing tests' dialog.
#pragma once

#define IDD_ROUTING 100
