{{define "title"}}{{T "Dashboard"}}{{end}}
{{define "content"}}
<h1>{{T "Dashboard"}}</h1>
<ul class="counts">
  <li><a href="/teachers"><span class="count">{{T "{1,num}" .NumOfTeachers}}</span> {{T "teachers" .NumOfTeachers}}</a></li>
  <li><a href="/subjects"><span class="count">{{T "{1,num}" .NumOfSubjects}}</span> {{T "subjects" .NumOfSubjects}}</a></li>
  <li><a href="/classes"><span class="count">{{T "{1,num}" .NumOfClasses}}</span> {{T "classes" .NumOfClasses}}</a></li>
  <li><a href="/activities"><span class="count">{{T "{1,num}" .NumOfActivities}}</span> {{T "activities" .NumOfActivities}}</a></li>
</ul>
<section aria-labelledby="issues-heading">
  <div class="section-head">
    <h2 id="issues-heading">{{T "Issues"}}</h2>
    <a class="button" href="/?reload_issues=true" data-confirm="{{T "Recompute every teacher's hours from its activities and clear every issue?"}}">{{T "Recompute hours and clear issues"}}</a>
  </div>
  {{if .Issues}}
  <table>
    <thead><tr><th scope="col">{{T "Teacher"}}</th><th scope="col">{{T "Type"}}</th><th scope="col">{{T "Description"}}</th><th scope="col">{{T "Reported"}}</th></tr></thead>
    <tbody>
    {{range .Issues}}
      <tr>
        <td>{{.Teacher.Name}} {{.Teacher.Surname}}</td>
        <td>{{.Type}}</td>
        <td>{{.Description}}</td>
        <td>{{if .Reported}}{{T "yes"}}{{else}}{{T "no"}}{{end}}</td>
      </tr>
    {{end}}
    </tbody>
  </table>
  {{else}}
  <p class="muted">{{T "No issues recorded."}}</p>
  {{end}}
</section>
{{end}}
