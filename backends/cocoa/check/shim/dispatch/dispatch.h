// The part of libdispatch that the backend uses, declared for the compile check on Linux with the
// macOS SDK's names and types (in Objective-C, dispatch objects are Objective-C objects under
// ARC).
#pragma once

#import <Foundation/Foundation.h>

#include <cstdint>

@protocol OS_dispatch_queue <NSObject>
@end
typedef NSObject<OS_dispatch_queue>* dispatch_queue_t;
@protocol OS_dispatch_queue_global <OS_dispatch_queue>
@end
typedef NSObject<OS_dispatch_queue_global>* dispatch_queue_global_t;
typedef void (^dispatch_block_t)(void);
typedef uint64_t dispatch_time_t;

// sys/qos.h
typedef unsigned int qos_class_t;
enum : unsigned int {
  QOS_CLASS_USER_INTERACTIVE = 0x21,
  QOS_CLASS_USER_INITIATED = 0x19,
  QOS_CLASS_DEFAULT = 0x15,
  QOS_CLASS_UTILITY = 0x11,
  QOS_CLASS_BACKGROUND = 0x09,
  QOS_CLASS_UNSPECIFIED = 0x00,
};

#define DISPATCH_TIME_NOW (0ull)
#define NSEC_PER_MSEC 1000000ull

extern "C" {
dispatch_queue_t dispatch_get_main_queue(void);
dispatch_queue_global_t dispatch_get_global_queue(intptr_t identifier, uintptr_t flags);
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block);
}
