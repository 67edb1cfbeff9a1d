#' Read a PLINK 2 fileset
#'
#' Reads the hard calls of a PLINK 2 fileset (`.pgen`, `.pvar` and `.psam`)
#' into an [mdrData()] object, as [readPlink()] reads a PLINK 1 fileset and
#' with the same options. The `.pgen` file is read through the package
#' `pgenlibr` (install it with `install.packages("pgenlibr")`), for the
#' individuals asked for only, in blocks of SNPs whose calls go as two-bit
#' codes to a temporary PLINK `.bed` file, which is then packed as
#' [readPlink()] packs one, so no dense matrix of all the genotypes is made.
#'
#' Each genotype is the number of copies of the ALT allele, as in PLINK 2
#' (2 for its homozygote, `NA` for a missing call): the `bim` table has `a1`
#' the ALT and `a2` the REF allele, as `plink2 --make-bed` writes them. Only
#' biallelic SNPs are read: multi-allelic records and records whose REF or
#' ALT is not one base are skipped, and a message counts them.
#'
#' The `.pvar` file may have its `#CHROM` header (with the columns `POS`,
#' `ID`, `REF`, `ALT` and optionally `CM`) or none (the six `.bim` columns).
#' The `.psam` file has a header line starting `#FID` or `#IID` (without
#' `FID` the family identifier is the individual's), or none (the six `.fam`
#' columns). The phenotype comes from its `PHENO1` column or from `pheno`,
#' read as [readPlink()] reads one (case-control codes give the status, any
#' other number a quantitative trait); without either, every status is
#' missing.
#'
#' @param prefix Path of the fileset without extension (`"study"` for
#'   `study.pgen`, `study.pvar` and `study.psam`); a path ending in `.pgen`
#'   is accepted too.
#' @param snps `NULL` for all SNPs, or the SNPs to read: identifiers of the
#'   `.pvar` file, numbers of its biallelic SNP records, or a logical vector
#'   with one value per such record.
#' @param keep `NULL` for all individuals, or those to read: individual
#'   identifiers, line numbers of the `.psam` file (without its header), a
#'   logical vector with one value per individual, or a data frame of family
#'   and individual identifiers.
#' @param threads The number of threads that pack the genotypes read; `NULL`
#'   (the default) takes as many as [mdrSearch()] does. The result does not
#'   depend on it.
#' @inheritParams readPlink
#' @return An [mdrData()] object with the `bim` table (`chr`, `id`, `posg`,
#'   `pos`, `a1` ALT, `a2` REF) and the `fam` table (`fam`, `id`, `pat`,
#'   `mat`, `sex`, `pheno`) of the SNPs and individuals read.
#' @seealso [readPlink()], [readVcf()], [mdrData()].
#' @examples
#' if (requireNamespace("pgenlibr", quietly = TRUE)) {
#'   # The example study the package ships as study.pgen, .pvar and .psam.
#'   study <- readPgen(sub("\\.pgen$", "", system.file("extdata", "study.pgen", package = "Varnok")))
#'   study
#' }
#' @export
readPgen <- function(prefix, snps = NULL, chr = NULL, from = NULL, to = NULL, keep = NULL,
                     pheno = NULL, phenoColumn = 1, threads = NULL) {
  if (!requireNamespace("pgenlibr", quietly = TRUE)) {
    stopArg("readPgen() reads .pgen files through the package pgenlibr: install.packages(\"pgenlibr\")")
  }
  files <- filesetFiles(prefix, c(".pgen", ".pvar", ".psam"), "PLINK 2")
  pvar <- readPvar(files[2])
  fam <- readPsam(files[3])
  chosen <- individualSelection(fam, keep, pheno, phenoColumn, files[3])
  rows <- chosen$rows
  fam$pheno[is.na(fam$pheno)] <- "-9"
  columns <- plinkSnps(pvar$bim, snps, chr, from, to)
  records <- pvar$record[columns]
  # pgenlibr needs the .pvar file's allele counts where records are multi-allelic.
  alleles <- if (pvar$multiAllelic) pgenlibr::NewPvar(files[2])
  # Every individual is read without a subset: pgenlibr's subsetting path
  # decodes at half the speed.
  subset <- if (length(rows) < nrow(fam)) rows
  pgen <- tryCatch(pgenlibr::NewPgen(files[1], pvar = alleles, raw_sample_ct = nrow(fam), sample_subset = subset),
                   error = function(e) stopArg("'", files[1], "' cannot be read as a .pgen file for the ", nrow(fam),
                                                 " individuals of '", files[3], "': ", conditionMessage(e)))
  on.exit({
    pgenlibr::ClosePgen(pgen)
    if (!is.null(alleles)) pgenlibr::ClosePvar(alleles)
  })
  if (pgenlibr::GetVariantCt(pgen) != pvar$records) {
    stopArg("'", files[1], "' holds ", pgenlibr::GetVariantCt(pgen), " variants where '", files[2], "' lists ",
            pvar$records)
  }
  bed <- tempfile(fileext = ".bed")
  on.exit(unlink(bed), add = TRUE)
  writeBedBlocks(bed, records, length(rows), function(at) bedBytes(pgenlibr::ReadIntList(pgen, at)))
  source <- list(path = bed, individuals = length(rows), snps = length(records), snp = seq_along(records),
                 row = seq_along(rows))
  selectedData(readBedSnps(source, chosen$status, threads = scanThreads(threads)), pvar$bim, columns, fam, chosen)
}

# The .pvar table of the biallelic SNP records, as a .bim table (`bim`),
# with their record numbers and the number of records. Only the columns of
# the .bim table are read.
readPvar <- function(file) {
  head <- tableHead(file, "##")
  if (is.null(head$line)) stopArg("'", file, "' has no biallelic SNP record")
  bimTypes <- c(chr = "text", id = "text", posg = "real", pos = "real", a1 = "text", a2 = "text")
  if (startsWith(head$line, "#CHROM")) {
    names <- strsplit(sub("^#", "", head$line), "[ \t]+")[[1]]
    needed <- c("CHROM", "POS", "ID", "REF", "ALT")
    if (!all(needed %in% names)) stopArg("'", file, "' has a #CHROM header without the columns ",
                                         paste(needed, collapse = ", "))
    kept <- c(chr = "CHROM", id = "ID", posg = "CM", pos = "POS", a1 = "ALT", a2 = "REF")
    kept <- kept[kept %in% names]
    table <- tableColumns(file, bimTypes[names(kept)], match(kept, names), length(names), head$before + 1,
                          plink2TableFault(file, length(names)))
    if (is.null(table$posg)) table$posg <- rep(0, nrow(table))
    table <- table[names(bimTypes)]
  } else {
    table <- tableColumns(file, bimTypes, skip = head$before, refuse = plink2TableFault(file, 6L))
  }
  if (anyNA(table$pos)) stopArg("'", file, "' has positions that are not numbers at records ", listSome(which(is.na(table$pos))))
  if (all(abs(table$pos) < .Machine$integer.max)) table$pos <- as.integer(table$pos)
  multi <- grepl(",", table$a1, fixed = TRUE)
  base <- function(a) grepl("^[ACGTacgt]$", a)
  snp <- !multi & base(table$a1) & base(table$a2)
  if (any(!snp)) {
    message("'", file, "': skipped ", sum(multi), " multi-allelic and ", sum(!multi & !snp),
            " non-SNP records (indels, structural variants, no ALT allele); only biallelic SNPs are read")
  }
  if (!any(snp)) stopArg("'", file, "' has no biallelic SNP record")
  bim <- table[snp, , drop = FALSE]
  rownames(bim) <- NULL
  twice <- unique(bim$id[duplicated(bim$id)])
  if (length(twice)) {
    stopArg("'", file, "' has duplicated SNP identifiers: ", listSome(twice),
            "; results are reported by SNP name, so each must be unique")
  }
  unnamed <- which(bim$id == ".")
  if (length(unnamed)) {
    stopArg("'", file, "' has SNPs without an identifier ('.'); name them first, e.g. with plink2 --set-all-var-ids @:#")
  }
  list(bim = bim, record = which(snp), records = nrow(table), multiAllelic = any(multi))
}

# The .psam table as a .fam table; PHENO1 is the phenotype (NA without one).
readPsam <- function(file) {
  head <- tableHead(file)
  if (is.null(head$line)) stopArg("'", file, "' lists no individual")
  if (grepl("^#(FID|IID)[ \t]", head$line)) {
    names <- strsplit(sub("^#", "", head$line), "[ \t]+")[[1]]
    if (!"IID" %in% names) stopArg("'", file, "' has no IID column in its header: ", head$line)
    kept <- intersect(c("FID", "IID", "PAT", "MAT", "SEX", "PHENO1"), names)
    fields <- tableColumns(file, structure(rep("text", length(kept)), names = kept), match(kept, names), length(names),
                           head$before + 1, plink2TableFault(file, length(names)))
    column <- function(name, default) if (name %in% kept) fields[[name]] else rep(default, nrow(fields))
    sex <- suppressWarnings(as.integer(column("SEX", "0")))
    fam <- data.frame(fam = column("FID", NA), id = fields$IID, pat = column("PAT", "0"),
                      mat = column("MAT", "0"), sex = ifelse(is.na(sex), 0L, sex), pheno = column("PHENO1", NA),
                      stringsAsFactors = FALSE)
    fam$fam[is.na(fam$fam)] <- fam$id[is.na(fam$fam)]
  } else {
    fam <- tableColumns(file, c(fam = "text", id = "text", pat = "text", mat = "text", sex = "text", pheno = "text"),
                        skip = head$before, refuse = plink2TableFault(file, 6L))
    fam$sex <- as.integer(fam$sex)
  }
  if (!nrow(fam)) stopArg("'", file, "' lists no individual")
  fam
}
