#' Read the genotypes of a VCF file
#'
#' Reads the GT calls of a VCF file, plain (`.vcf`) or compressed with gzip
#' or bgzip (`.vcf.gz`), into an [mdrData()] object, as [readPlink()] reads a
#' PLINK fileset and with the same options. The file is read natively (through
#' zlib, which reads plain files as they are) in blocks of bytes; each
#' record's calls go as two-bit codes to a temporary PLINK `.bed` file,
#' which is then packed as [readPlink()] packs one, so no dense genotype
#' matrix is made.
#'
#' Each genotype is the number of copies of the record's ALT allele (2 for
#' `1/1`, 1 for `0/1` or `1/0`, 0 for `0/0`), as PLINK's `--vcf` makes ALT
#' its A1: the object's `bim` table has `a1` the ALT and `a2` the REF allele,
#' and `x$alleles` counts ALT. Phased (`|`) and unphased (`/`) calls are read
#' alike; a call with a missing allele (`./.`, `./1`) is missing. Only
#' biallelic SNPs are read: records with more than one ALT allele
#' (multi-allelic) and records whose REF or ALT is not one base (indels,
#' structural variants, ALT `.`) are skipped, and a message counts them.
#' Haploid calls (as on chromosome X of males) are refused; give diploid
#' calls, e.g. with `plink --vcf-half-call` or `bcftools +fixploidy`.
#' Records without an identifier (ID `.`) are named `chr:pos`.
#'
#' A VCF file holds no phenotype: every status is missing unless `pheno`
#' gives one. Its sample names are both the family and the individual
#' identifiers (PLINK's `--double-id`), for `keep` and `pheno`.
#'
#' @param file Path of the VCF file.
#' @param snps `NULL` for all SNPs, or the SNPs to read: identifiers, numbers
#'   of the biallelic SNP records (in file order), or a logical vector with
#'   one value per such record.
#' @param keep `NULL` for all samples, or those to read: sample names,
#'   column numbers (1 for the first sample), a logical vector with one value
#'   per sample, or a data frame of family and individual identifiers.
#' @param threads The number of threads that inflate a bgzip file's blocks
#'   and pack the genotypes read; `NULL`
#'   (the default) takes as many as [mdrSearch()] does. The result does not
#'   depend on it.
#' @inheritParams readPlink
#' @return An [mdrData()] object with the `bim` table (`chr`, `id`, `posg`
#'   0, `pos`, `a1` ALT, `a2` REF) of the SNPs read and a `fam` table of the
#'   samples read (`pat`, `mat` `"0"`, `sex` 0, `pheno` the status as PLINK's
#'   codes, or the trait).
#' @seealso [readPlink()], [mdrData()].
#' @examples
#' vcf <- file.path(tempdir(), "tiny.vcf")
#' writeLines(c("##fileformat=VCFv4.2",
#'              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\ts2\ts3",
#'              "1\t100\trs1\tA\tG\t.\tPASS\t.\tGT\t0/0\t0|1\t1/1",
#'              "1\t200\trs2\tC\tT,G\t.\tPASS\t.\tGT\t0/1\t1/2\t0/0",
#'              "1\t300\trs3\tG\tA\t.\tPASS\t.\tGT:DP\t./.:0\t1/0:9\t0/0:7"), vcf)
#' x <- readVcf(vcf)
#' as.matrix(x)
#' x$alleles
#' # The example study the package ships, its status from the .psam beside it.
#' study <- readVcf(system.file("extdata", "study.vcf.gz", package = "Varnok"),
#'                  pheno = system.file("extdata", "study.psam", package = "Varnok"),
#'                  phenoColumn = "PHENO1")
#' study
#' @export
readVcf <- function(file, snps = NULL, chr = NULL, from = NULL, to = NULL, keep = NULL,
                    pheno = NULL, phenoColumn = 1, threads = NULL) {
  if (!is.character(file) || length(file) != 1L || is.na(file)) stopArg("'file' must be a single file path")
  if (!file.exists(file)) stopArg("'file' names no file: ", file)
  checkPlainFile(file)
  header <- local({
    con <- gzfile(file, "rb")  # plain files too
    on.exit(close(con))
    vcfHeader(con, file)
  })
  samples <- header$samples
  fam <- data.frame(fam = samples, id = samples, pat = "0", mat = "0", sex = 0L, stringsAsFactors = FALSE)
  fam$pheno <- NA_character_
  chosen <- individualSelection(fam, keep, pheno, phenoColumn, file)
  rows <- chosen$rows
  bed <- tempfile(fileext = ".bed")
  on.exit(unlink(bed))
  threads <- scanThreads(threads)
  bim <- vcfRecords(file, header, rows, bed, threads)
  columns <- plinkSnps(bim, snps, chr, from, to)
  source <- list(path = bed, individuals = length(rows), snps = nrow(bim), snp = columns, row = seq_along(rows))
  fam$pheno[rows] <- phenotypeText(chosen$status, chosen$trait)
  selectedData(readBedSnps(source, chosen$status, threads = threads), bim, columns, fam, chosen)
}

# Bytes read natively at a time: large enough that each read costs nothing
# next to the parsing, small next to the packed genotypes.
kVcfBlock <- 2^18

# The header is read in small blocks, so that few data lines come with it.
kVcfHeaderBlock <- 2^16

# The header: the sample names of the #CHROM line after the
# meta-information lines, and its number of lines.
vcfHeader <- function(con, file) {
  bytes <- readBin(con, "raw", kVcfHeaderBlock)
  notVcf <- function() stopArg("'", file, "' is not a VCF file: its first line is not ##fileformat=VCF...")
  if (length(bytes) >= 16L && !startsWith(rawToChar(bytes[1:16]), "##fileformat=VCF")) notVcf()
  repeat {
    at <- grepRaw("\n#CHROM", bytes, fixed = TRUE)
    end <- if (length(at)) grepRaw("\n", bytes, offset = at + 1L, fixed = TRUE) else integer()
    if (length(end)) break
    more <- readBin(con, "raw", kVcfHeaderBlock)
    if (!length(more)) {
      if (length(at)) {
        end <- length(bytes) + 1L
        break
      }
      stopArg("'", file, "' is not a VCF file: it has no #CHROM header line")
    }
    bytes <- c(bytes, more)
  }
  header <- strsplit(rawToChar(bytes[seq_len(end - 1L)]), "\n", fixed = TRUE)[[1]]
  header <- sub("\r$", "", header)
  if (!startsWith(header[1], "##fileformat=VCF")) notVcf()
  line <- header[length(header)]
  if (!all(startsWith(header[-length(header)], "##"))) {
    stopArg("'", file, "' is not a VCF file: a line before #CHROM does not start with ##")
  }
  fields <- strsplit(line, "\t", fixed = TRUE)[[1]]
  fixed <- c("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT")
  if (length(fields) < 10L || !identical(fields[1:9], fixed)) {
    stopArg("'", file, "' has a #CHROM line without the columns ", paste(fixed, collapse = " "),
            " and samples, separated by tabs")
  }
  samples <- fields[-(1:9)]
  twice <- unique(samples[duplicated(samples)])
  if (length(twice)) stopArg("'", file, "' has duplicated sample names: ", listSome(twice))
  list(samples = samples, lines = length(header))
}

# Reads the data lines after the header natively, writes the .bed bytes of
# the biallelic SNPs (the samples `rows`) to `bed` and returns their .bim
# table; the skipped records are counted in a message. A bgzip file's
# members are inflated on `threads`.
vcfRecords <- function(file, header, rows, bed, threads) {
  slot <- rep(NA_integer_, length(header$samples))
  slot[rows] <- seq_along(rows) - 1L
  records <- .Call("mdrVcfRecords", path.expand(file), header$lines, slot, bed, file, kVcfBlock,
                   as.integer(threads), PACKAGE = "Varnok")
  skipped <- c(sum(records$kind == 1L), sum(records$kind == 2L))
  snp <- records$kind == 0L
  bim <- data.frame(chr = records$chr[snp], id = records$id[snp], posg = rep(0, sum(snp)), pos = records$pos[snp],
                    a1 = records$alt[snp], a2 = records$ref[snp], stringsAsFactors = FALSE)
  if (any(skipped > 0)) {
    message("'", file, "': skipped ", skipped[1], " multi-allelic and ", skipped[2],
            " non-SNP records (indels, structural variants, no ALT allele); only biallelic SNPs are read")
  }
  if (!nrow(bim)) stopArg("'", file, "' has no biallelic SNP record")
  if (all(abs(bim$pos) < .Machine$integer.max)) bim$pos <- as.integer(bim$pos)
  unnamed <- bim$id == "."
  bim$id[unnamed] <- paste0(bim$chr[unnamed], ":", bim$pos[unnamed])
  twice <- unique(bim$id[duplicated(bim$id)])
  if (length(twice)) {
    stopArg("'", file, "' has duplicated SNP identifiers: ", listSome(twice),
            "; results are reported by SNP name, so each must be unique")
  }
  bim
}
