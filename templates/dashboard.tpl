{{define "title"}}Dashboard{{end}}
{{define "content"}}
<h1>Dashboard</h1>
<ul class="counts">
  <li><a href="/teachers"><span class="count">{{.NumOfTeachers}}</span> teachers</a></li>
  <li><a href="/subjects"><span class="count">{{.NumOfSubjects}}</span> subjects</a></li>
  <li><a href="/classes"><span class="count">{{.NumOfClasses}}</span> classes</a></li>
  <li><a href="/activities"><span class="count">{{.NumOfActivities}}</span> activities</a></li>
</ul>
<section>
  <div class="section-head">
    <h2>Issues</h2>
    <a class="button" href="/?reload_issues=true">Recompute hours and clear issues</a>
  </div>
  {{if .Issues}}
  <table>
    <thead><tr><th scope="col">Teacher</th><th scope="col">Type</th><th scope="col">Description</th><th scope="col">Reported</th></tr></thead>
    <tbody>
    {{range .Issues}}
      <tr>
        <td>{{.Teacher.Name}} {{.Teacher.Surname}}</td>
        <td>{{.Type}}</td>
        <td>{{.Description}}</td>
        <td>{{if .Reported}}yes{{else}}no{{end}}</td>
      </tr>
    {{end}}
    </tbody>
  </table>
  {{else}}
  <p class="muted">No issues recorded.</p>
  {{end}}
</section>
{{end}}
