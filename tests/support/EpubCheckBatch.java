// Runs Debian's epubcheck over several books in one Java process (starting the checker
// takes seconds). Each book's report is framed by "== BOOK <path>" and "== EXIT <status>".
//   java -cp /usr/share/java/epubcheck.jar EpubCheckBatch.java BOOK...
public class EpubCheckBatch {
    public static void main(String[] books) {
        int worst = 0;
        for (String book : books) {
            System.out.println("== BOOK " + book);
            System.out.flush();
            int status = new com.adobe.epubcheck.tool.EpubChecker().run(new String[] {book});
            System.out.println("== EXIT " + status);
            System.out.flush();
            worst = Math.max(worst, status);
        }
        System.exit(worst);
    }
}
