/* Writes two files that carry the maker's library's name but are no library this program can
 * load: a text file, and the header of a 32-bit ELF shared object (what the maker's 32-bit
 * library would be). Arguments: the two paths. */
#include <elf.h>
#include <stdio.h>
#include <string.h>

static int WriteFile(const char* path, const void* data, size_t size) {
    FILE* file = fopen(path, "wb");
    if (file == NULL) return 1;
    const int failed = fwrite(data, 1, size, file) != size;
    return fclose(file) != 0 || failed;
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    char text[512];
    memset(text, '#', sizeof text);
    memcpy(text, "not a shared library\n", 21);

    unsigned char elf32[1024] = {0};
    Elf32_Ehdr header;
    memset(&header, 0, sizeof header);
    memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS32;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = EM_386;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof header;
    header.e_phentsize = sizeof(Elf32_Phdr);
    header.e_shentsize = sizeof(Elf32_Shdr);
    memcpy(elf32, &header, sizeof header);
    return WriteFile(argv[1], text, sizeof text) || WriteFile(argv[2], elf32, sizeof elf32);
}
