// SPDX-License-Identifier: GPL-2.0-or-later
/* The benchmark's floor: a BPF LSM program on the guard's hooks of an
 * execution, a mapping and an open that decides nothing. What a start, an
 * open or a mapping costs more with it attached is the kernel's way into a
 * hook and out of it, which no program can spend less on. */
#include <linux/bpf.h>
#include <linux/types.h>

#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>

struct linux_binprm;
struct file;
struct vm_area_struct;

SEC("lsm/bprm_check_security")
int BPF_PROG(floor_exec, struct linux_binprm *bprm, int ret)
{
    return ret;
}

SEC("lsm/mmap_file")
int BPF_PROG(floor_mmap, struct file *file, unsigned long reqprot, unsigned long prot,
    unsigned long flags, int ret)
{
    return ret;
}

SEC("lsm/file_mprotect")
int BPF_PROG(
    floor_mprotect, struct vm_area_struct *vma, unsigned long reqprot, unsigned long prot, int ret)
{
    return ret;
}

SEC("lsm/file_open")
int BPF_PROG(floor_open, struct file *file, int ret)
{
    return ret;
}

char LICENSE[] SEC("license") = "GPL";
