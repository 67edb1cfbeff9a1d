# readVcf against hand-written VCF files and against readPlink of the same
# data written as VCF by PLINK 1.9.

vcfHeader <- function(samples) {
  c("##fileformat=VCFv4.2", "##contig=<ID=1>",
    paste(c("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT", samples), collapse = "\t"))
}
vcfLine <- function(chr, pos, id, ref, alt, calls, format = "GT") {
  paste(c(chr, pos, id, ref, alt, ".", "PASS", ".", format, calls), collapse = "\t")
}
writeVcf <- function(lines, gz = FALSE) {
  path <- tempfile(fileext = if (gz) ".vcf.gz" else ".vcf")
  con <- if (gz) gzfile(path, "w") else file(path, "w")
  writeLines(lines, con)
  close(con)
  path
}

# Five samples; rs2 multi-allelic, the indel and the ALT "." record are not
# SNPs; rs5 has no identifier.
tinyVcf <- c(vcfHeader(paste0("s", 1:5)),
             vcfLine(1, 100, "rs1", "A", "G", c("0/0", "0|1", "1|0", "1/1", "./.")),
             vcfLine(1, 150, "rs2", "C", "T,G", c("0/1", "1/2", "0/0", "2/2", "0/0")),
             vcfLine(1, 200, "rs3", "G", "T", c("1/1:9", "./1:3", "0/0:.", "0/1:7", "1|1:2"), "GT:DP"),
             vcfLine(1, 250, "in1", "GA", "G", c("0/1", "0/0", "0/0", "1/1", "0/0")),
             vcfLine(1, 260, "mono", "T", ".", c("0/0", "0/0", "0/0", "0/0", "0/0")),
             vcfLine(2, 300, ".", "c", "a", c("0/0", "0/0", "0/1", "./.", "1/1")))
tinyCounts <- matrix(c(0L, 1L, 1L, 2L, NA, 2L, NA, 0L, 1L, 2L, 0L, 0L, 1L, NA, 2L), 5,
                     dimnames = list(paste0("s", 1:5), c("rs1", "rs3", "2:300")))

test_that("calls count ALT, phased or not, with missing alleles missing and non-SNPs skipped", {
  for (gz in c(FALSE, TRUE)) {
    path <- writeVcf(tinyVcf, gz)
    expect_message(x <- readVcf(path), "skipped 1 multi-allelic and 2 non-SNP records")
    expect_identical(as.matrix(x), tinyCounts)
    expect_identical(x$alleles, data.frame(snp = colnames(tinyCounts), counted = c("G", "T", "a"),
                                           other = c("A", "G", "c"), stringsAsFactors = FALSE))
    expect_identical(x$bim$pos, c(100L, 200L, 300L))
    expect_true(all(is.na(x$status)))
  }
})

test_that("subsets of SNPs and samples read the same calls as the whole file", {
  path <- writeVcf(tinyVcf)
  whole <- suppressMessages(readVcf(path))
  cases <- list(list(args = list(keep = c("s2", "s5", "s3")), rows = c(2, 3, 5), snps = 1:3),
                list(args = list(snps = c("2:300", "rs1"), keep = c(TRUE, FALSE)), rows = c(1, 3, 5), snps = c(1, 3)),
                list(args = list(chr = 1, from = 150, to = 200), rows = 1:5, snps = 2),
                list(args = list(snps = 2:3, keep = 4), rows = 4, snps = 2:3))
  for (case in cases) {
    x <- suppressMessages(do.call(readVcf, c(list(path), case$args)))
    expect_identical(as.matrix(x), tinyCounts[case$rows, case$snps, drop = FALSE])
    expect_identical(x$alleles, whole$alleles[case$snps, , drop = FALSE], ignore_attr = TRUE)
  }
  status <- data.frame(paste0("s", 1:5), paste0("s", 1:5), c(2, 1, -9, 2, 1))
  x <- suppressMessages(readVcf(path, keep = 2:5, pheno = status))
  expect_identical(unname(x$status), c(0, NA, 1, 0))
  expect_identical(x$fam$pheno, c("1", "-9", "2", "1"))
})

test_that("calls of every form read alike wherever they fall among the samples, for any sample count", {
  set.seed(41)
  # The GT alone in four bytes, and forms that are not: other fields after
  # it, a missing allele on one side.
  forms <- c("0/0", "0/1", "1/0", "1|1", "0|1", "./.", "0/.", ".|1", "1/1:7", "0/1:3:0,1", "./.:.")
  copiesOf <- function(call) {
    alleles <- strsplit(sub(":.*", "", call), "[/|]")[[1]]
    if (any(alleles == ".")) NA_integer_ else sum(alleles == "1")
  }
  for (samples in c(1:11, 64)) {
    ids <- paste0("s", seq_len(samples))
    calls <- matrix(sample(forms, samples * 6, TRUE, prob = c(rep(4, 6), rep(1, 5))), samples)
    calls[, 2] <- sample(forms[1:6], samples, TRUE)  # a record of quick calls only
    format <- ifelse(apply(calls, 2, function(k) any(grepl(":", k))), "GT:DP", "GT")
    lines <- c(vcfHeader(ids), vapply(1:6, function(j) vcfLine(1, 100 * j, paste0("r", j), "A", "C", calls[, j],
                                                                    format[j]), ""))
    expected <- matrix(vapply(calls, copiesOf, 0L), samples, dimnames = list(ids, paste0("r", 1:6)))
    path <- writeVcf(lines)
    expect_identical(as.matrix(readVcf(path)), expected, info = samples)
    keep <- sort(sample(samples, max(1, samples %/% 2)))
    expect_identical(as.matrix(readVcf(path, keep = keep)), expected[keep, , drop = FALSE], info = samples)
  }
})

test_that("malformed files are refused with the file and the fault named", {
  ok <- tinyVcf[1:4]
  cases <- list(
    list(c("#CHROM\tPOS", tinyVcf[-(1:2)]), "first line is not ##fileformat=VCF"),
    list(tinyVcf[1:2], "no #CHROM header line"),
    list(c(ok[1:2], "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT"), "#CHROM line without"),
    list(c(ok[1:2], sub("s5", "s1", ok[3])), "duplicated sample names: s1"),
    list(c(ok, vcfLine(1, 300, "h", "A", "G", c("0", "1", "0", "1", "."))), "line 5 has a haploid call '0'"),
    list(c(ok, vcfLine(1, 300, "h", "A", "G", c("0/0", "0/1", "0/0", "1/1"))), "4 sample columns where the header has 5"),
    list(c(ok, vcfLine(1, 300, "h", "A", "G", c("0/0", "0/1", "0/0", "1/1", "0/0", "0/0"))), "more sample columns"),
    list(c(ok, vcfLine(1, 300, "h", "A", "G", rep("9:0/1", 5), "DP:GT")), "FORMAT that does not start with GT"),
    list(c(ok, vcfLine(1, 300, "h", "A", "G", c("0/2", "0/1", "0/0", "1/1", "0/0"))), "allele other than 0, 1"),
    list(c(ok, vcfLine(1, "x3", "h", "A", "G", rep("0/0", 5))), "position that is not a number"),
    list(c(ok, gsub("\t", " ", vcfLine(1, 3, "h", "A", "G", rep("0/0", 5)))), "separated by tabs"),
    list(c(ok, vcfLine(1, 300, "rs1", "A", "G", rep("0/0", 5))), "duplicated SNP identifiers: rs1"),
    list(c(ok[-4], vcfLine(1, 250, "in1", "GA", "G", rep("0/0", 5))), "no biallelic SNP record"))
  for (case in cases) {
    path <- writeVcf(case[[1]])
    expect_error(suppressMessages(readVcf(path)), paste0("'", path, "'.*", case[[2]]))
  }
  expect_error(readVcf(tempfile()), "names no file")
})

test_that("PLINK's VCF of the example fileset reads as readPlink reads the fileset", {
  plink <- Sys.which("plink1.9")
  skip_if(!nzchar(plink), "plink1.9 is not on the PATH")
  bed <- system.file("extdata", "study.bed", package = "Varnok")
  prefix <- tempfile("study")
  status <- system2(plink, c("--bfile", sub("\\.bed$", "", bed), "--keep-allele-order", "--recode", "vcf-iid",
                             "--out", prefix), stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  vcf <- paste0(prefix, ".vcf")
  fam <- utils::read.table(sub("\\.bed$", ".fam", bed), colClasses = "character")
  pheno <- data.frame(fam$V2, fam$V2, fam$V6)
  set.seed(11)
  rows <- sort(sample(nrow(fam), 301))  # not a multiple of 4
  cases <- list(list(), list(keep = rows), list(snps = c("rs12", "rs3", "rs7"), keep = rows),
                list(chr = 6, from = 28500000, to = 29000000))
  for (case in cases) {
    x <- do.call(readPlink, c(list(bed), case))
    v <- do.call(readVcf, c(list(vcf, pheno = pheno, threads = 1), case))
    expect_identical(do.call(readVcf, c(list(vcf, pheno = pheno, threads = 3), case)), v)
    expect_identical(v$packed, x$packed)
    expect_identical(as.matrix(v), as.matrix(x))
    # PLINK's .bim has no ALT-REF order of its own beyond A1-A2, which
    # --keep-allele-order writes as ALT-REF; the genetic position is not in VCF.
    expect_identical(v$bim[c("chr", "id", "pos", "a1", "a2")], x$bim[c("chr", "id", "pos", "a1", "a2")])
    expect_identical(v$alleles, x$alleles)
    expect_identical(v$status, x$status)
    expect_identical(v$ids, x$ids)
  }
})

test_that("lines split across the blocks the file is read in are read whole", {
  path <- writeVcf(tinyVcf, gz = TRUE)
  whole <- suppressMessages(readVcf(path))
  ns <- asNamespace("Varnok")
  sizes <- c(kVcfBlock = ns$kVcfBlock, kVcfHeaderBlock = ns$kVcfHeaderBlock)
  on.exit(for (name in names(sizes)) assign(name, sizes[[name]], envir = ns))
  for (name in names(sizes)) unlockBinding(name, ns)
  for (block in c(1, 7, 37, 64)) {
    assign("kVcfBlock", block, envir = ns)
    assign("kVcfHeaderBlock", block, envir = ns)
    expect_identical(suppressMessages(readVcf(path)), whole)
  }
})

test_that("gzip members in a row (as bgzip writes them) and CRLF line ends read as the plain file", {
  plain <- writeVcf(tinyVcf)
  whole <- suppressMessages(readVcf(plain))
  same <- function(path) expect_identical(suppressMessages(readVcf(path))$packed, whole$packed, label = path)
  members <- tempfile(fileext = ".vcf.gz")
  parts <- c(writeVcf(tinyVcf[1:5], gz = TRUE), writeVcf(tinyVcf[-(1:5)], gz = TRUE))
  writeBin(unlist(lapply(parts, function(f) readBin(f, "raw", file.size(f)))), members)
  same(members)
  crlf <- tempfile(fileext = ".vcf")
  writeBin(charToRaw(paste0(tinyVcf, "\r\n", collapse = "")), crlf)
  same(crlf)
  # The last line without its newline.
  unended <- tempfile(fileext = ".vcf")
  writeBin(charToRaw(paste(tinyVcf, collapse = "\n")), unended)
  same(unended)
  # A compressed file cut short is refused, naming the file.
  cut <- tempfile(fileext = ".vcf.gz")
  bytes <- readBin(parts[2], "raw", file.size(parts[2]))
  writeBin(c(readBin(parts[1], "raw", file.size(parts[1])), bytes[1:(length(bytes) %/% 2)]), cut)
  expect_error(suppressMessages(readVcf(cut)), paste0("'", cut, "' cannot be read: it cannot be decompressed"))
})

# A bgzip file of `bytes` as bgzip writes one: gzip members of at most 64 KB
# whose header's BC subfield gives the member's size, cut at `ends` (byte
# positions, anywhere within lines), and the empty member bgzip ends with.
# Each member is a gzip file zlib wrote (through gzfile), its header given
# the BC subfield.
bgzipMember <- function(bytes) {
  path <- tempfile(fileext = ".gz")
  con <- gzfile(path, "wb")
  writeBin(bytes, con)
  close(con)
  gz <- readBin(path, "raw", file.size(path))
  stopifnot(gz[4] == as.raw(0))  # a bare header: no name or extra field
  body <- gz[-(1:10)]  # deflate data, CRC and size
  size <- 18L + length(body)
  c(as.raw(c(31, 139, 8, 4, 0, 0, 0, 0, 0, 255, 6, 0, 66, 67, 2, 0)),
    as.raw(c((size - 1L) %% 256L, (size - 1L) %/% 256L)), body)
}
writeBgzip <- function(bytes, ends, path = tempfile(fileext = ".vcf.gz")) {
  starts <- c(1L, ends + 1L)
  ends <- c(ends, length(bytes))
  members <- lapply(seq_along(starts), function(i) bgzipMember(bytes[seq_len(ends[i] - starts[i] + 1L) + starts[i] - 1L]))
  writeBin(c(unlist(members), bgzipMember(raw())), path)
  path
}

test_that("bgzip files read as the plain file on any number of threads; damaged ones are refused alike", {
  set.seed(29)
  samples <- 40
  calls <- c("0/0", "0/1", "1|0", "1/1", "./.", "0/0:12", "1|1:3")
  lines <- c(vcfHeader(paste0("s", seq_len(samples))),
             vapply(seq_len(2500), function(i) {
               vcfLine(1 + i %/% 1000, 1000 + i, paste0("rs", i), "A", if (i %% 97 == 0) "C,T" else "G",
                       sample(calls, samples, replace = TRUE))
             }, ""))
  plain <- writeVcf(lines)
  bytes <- readBin(plain, "raw", file.size(plain))
  # Members of 1 byte to 64 KB, cut within lines and within the header,
  # more of them than a batch of members inflated together.
  ends <- cumsum(c(1, 65536, sample(c(0, 1, 7, 900, 3000, 5000), 400, replace = TRUE)))
  ends <- ends[ends < length(bytes)]
  expect_gt(length(ends), 100)
  bgz <- writeBgzip(bytes, ends)
  member <- readBin(bgz, "raw", file.size(bgz))
  whole <- suppressMessages(readVcf(plain, threads = 1))
  # Where the members stop being bgzip (a member without the BC subfield,
  # bytes after the last member), zlib reads on as it reads any gzip file.
  gzipped <- writeVcf(lines, gz = TRUE)
  mixed <- tempfile(fileext = ".vcf.gz")
  half <- ends[length(ends) %/% 2]
  writeBin(c(readBin(writeBgzip(bytes[seq_len(half)], ends[ends < half]), "raw", 1e7),
             readBin(writeVcf(rawToChar(bytes[-seq_len(half)]), gz = TRUE), "raw", 1e7)), mixed)
  trailing <- tempfile(fileext = ".vcf.gz")
  writeBin(c(member, charToRaw("not gzip")), trailing)
  for (path in c(gzipped, bgz, mixed, trailing)) {
    for (threads in c(1, 4)) {
      expect_identical(suppressMessages(readVcf(path, threads = threads)), whole, label = paste(path, threads))
    }
  }
  # A file cut short (within a member, within a member's header), with a
  # corrupt member or a member whose CRC does not match is refused with
  # zlib's own message naming the file, on any threads.
  damaged <- list(cut = member[seq_len(length(member) %/% 2)],
                  cutHeader = c(bgzipMember(bytes[1:60000]), member[1:12]),
                  corrupt = local({
                    data <- bgzipMember(bytes[2001:60000])
                    data[118] <- xor(data[118], as.raw(1))  # within its deflate data
                    c(bgzipMember(bytes[1:2000]), data, bgzipMember(bytes[60001:120000]))
                  }),
                  crc = local({
                    first <- bgzipMember(bytes[1:50000])
                    at <- length(first) - 5L  # within its CRC
                    first[at] <- xor(first[at], as.raw(1))
                    c(first, member)
                  }))
  for (name in names(damaged)) {
    path <- tempfile(fileext = ".vcf.gz")
    writeBin(damaged[[name]], path)
    faults <- vapply(c(1, 4), function(threads) {
      tryCatch({
        suppressMessages(readVcf(path, threads = threads))
        "read"
      }, error = conditionMessage)
    }, "")
    expect_match(faults[1], paste0("'", path, "' cannot be read: it cannot be decompressed: ", path, ": "),
                 fixed = TRUE, label = name)
    expect_identical(faults[2], faults[1], label = name)
  }
})
